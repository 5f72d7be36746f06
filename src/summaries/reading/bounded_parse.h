// Reading one page under a budget of CPU time and memory, lexbor's parse included.
#pragma once

#include "lexbor_corrections.h"
#include "summary_pages.h"

#include <lexbor/html/html.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace summaries {

// All of one parse's memory. lexbor's allocations are freed all at once at the end; handing out
// slices of large blocks and dropping the blocks at once spares the walk over the tree that
// destroying the document makes, and lets a parse that is abandoned halfway leave nothing behind.
// One arena serves a whole search: between pages it keeps a few of its blocks, large ones too
// (lexbor's tokenizer takes one of 320 KiB for every page), so that the next page's parse writes
// to memory it already has instead of having the system hand it fresh pages, zeroed one fault at
// a time.
class parse_arena
{
public:
    // What the blocks kept between parses may hold: a realistic page's whole parse (README's
    // design notes), while a huge page gives back all but this.
    static constexpr std::size_t kept_bytes_limit = std::size_t{4} << 20;

    parse_arena() = default;
    ~parse_arena();
    parse_arena(const parse_arena&) = delete;
    parse_arena& operator=(const parse_arena&) = delete;

    // A slice of at least `size` bytes, aligned for any type; null once the blocks in use would
    // pass max_bytes or the system has no more memory. Never throws.
    void* take(std::size_t size) noexcept;
    // Slices past this size get a block of their own, which resize and give_back act on.
    static constexpr bool is_large(std::size_t size) { return size > small_block_bytes / 4; }
    // A large slice made `size` bytes long, in place when the system can (lexbor grows its
    // buffers a little at a time, counting on realloc to move no bytes); null as take's.
    void* resize_large(void* slice, std::size_t size) noexcept;
    void give_back_large(void* slice) noexcept;
    // The last null came from the system, not from max_bytes.
    bool system_refused() const { return system_refused_; }

    // Takes every slice back at once, keeping up to kept_bytes_limit of the blocks for the
    // parses to come, and sets what the next one may hold (nothing until then).
    void reset(std::size_t new_max_bytes) noexcept;
    // Lowers what the parse may hold from now on, never below what it holds already.
    void lower_limit(std::size_t new_max_bytes) noexcept;

    // What the blocks in use hold, and what the blocks kept for later hold.
    std::size_t held_bytes() const { return held; }
    std::size_t kept_bytes() const { return spare_count * small_block_bytes + spare_large_bytes; }

private:
    static constexpr std::size_t small_block_bytes = 256 * 1024;

    // Blocks are chained through their first bytes, so taking one never allocates anything else.
    // Large blocks are chained both ways, as any of them may be resized or given back; each
    // knows its size.
    struct block_header
    {
        block_header* previous;
        block_header* next;
        std::size_t usable_bytes;
    };
    void unlink_large(block_header* block) noexcept;
    void link_large(block_header* block) noexcept;
    static void free_chain(block_header*& newest) noexcept;
    std::byte* new_small_block() noexcept;
    std::byte* new_large_block(std::size_t usable_bytes) noexcept;
    block_header* kept_large_block(std::size_t usable_bytes) noexcept;
    void keep_large_blocks() noexcept;

    std::size_t max_bytes = 0;
    std::size_t held = 0;
    block_header* small_blocks = nullptr;  // in use, newest first
    block_header* large_blocks = nullptr;  // one slice each, in use
    block_header* spare_blocks = nullptr;  // small blocks kept for a later parse
    std::size_t spare_count = 0;
    block_header* spare_large = nullptr;  // large blocks kept for a later parse, chained back
    std::size_t spare_large_bytes = 0;
    std::byte* free_slice = nullptr;  // the rest of the newest small block
    std::size_t free_bytes = 0;
    bool system_refused_ = false;
};

// The CPU time of one page's whole read, from its bytes to its text: a timer on this thread's
// CPU clock runs while the budget counts, from construction to destruction unless it starts
// stopped. When it goes off inside lexbor the parse is left at once (bounded_parse); anywhere
// else it only marks the budget spent, and the read's own loops ask between their steps. One
// read counts at a time on a thread.
class read_budget
{
public:
    enum class clock { counting, stopped };
    explicit read_budget(const parse_limits& limits, clock start = clock::counting);
    ~read_budget();
    read_budget(const read_budget&) = delete;
    read_budget& operator=(const read_budget&) = delete;

    // Counts this thread's CPU time against a stopped budget while it lives: a read that follows
    // a body as it arrives counts only its own work, not the transfer's between the pieces. Every
    // call into a parse of this budget's must be made while it counts.
    class counting
    {
    public:
        explicit counting(read_budget& budget);
        ~counting();
        counting(const counting&) = delete;
        counting& operator=(const counting&) = delete;

    private:
        read_budget& budget;
    };

    const parse_limits& limits() const { return limits_; }
    bool spent() const noexcept;
    // Throws the report that names the time limit once the time is spent.
    void check() const
    {
        if (spent())
            throw_out_of_time();
    }
    [[noreturn]] void throw_out_of_time() const;
    [[noreturn]] void throw_out_of_memory() const;

    // What the timer's signal handler and lexbor's allocator share with bounded_parse.
    struct state;
    state& inner() const { return *state_; }

private:
    void start_counting();
    void stop_counting() noexcept;

    parse_limits limits_;
    std::unique_ptr<state> state_;
    bool counts = false;
};

// The document lexbor builds from a page fed to it piece by piece, scripting off, or a
// std::runtime_error that names the limit the parse went past. The budget is asked between
// pieces of piece_bytes; the tree lives in `memory` as long as this object. The arena is reset
// when the parse starts and when it goes. The parser may hold the memory limit less what the
// read holds already (held_bytes). One parse at a time on a thread.
class bounded_parse
{
public:
    // Small enough that a piece's work past the budget is a small part of it; large enough
    // that the checks between pieces cost nothing.
    static constexpr std::size_t piece_bytes = 4096;

    bounded_parse(const read_budget& budget, parse_arena& memory, std::size_t held_bytes = 0);
    // The whole page at once: the constructor above, feed and finish.
    bounded_parse(std::string_view utf8_html, const read_budget& budget, parse_arena& memory,
                  std::size_t held_bytes = 0);
    ~bounded_parse();
    bounded_parse(const bounded_parse&) = delete;
    bounded_parse& operator=(const bounded_parse&) = delete;

    // The next bytes of the page, which may end inside a character; parsed before it returns.
    void feed(std::string_view utf8_html);
    // What the read holds besides the parse has grown to `held_bytes`.
    void hold(std::size_t held_bytes);
    // The end of the page: the tree is whole.
    void finish();

    // The document node; whole once finish has returned.
    const lxb_dom_node_t* document() const;

private:
    void run_piece(std::string_view piece);
    [[noreturn]] void give_up();

    const read_budget& budget;
    parse_arena& arena;
    lxb_html_parser_t* parser = nullptr;
    lxb_html_document_t* tree = nullptr;
    lexbor_corrections corrections;
};

}  // namespace summaries
