// All of one parse's memory, kept from one page to the next of a search.
#pragma once

#include <cstddef>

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
    // What the blocks kept between parses may hold: a realistic page's whole parse
    // (docs/design.md), while a huge page gives back all but this.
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
    void free_chain(block_header*& newest) noexcept;
    std::byte* new_small_block() noexcept;
    block_header* warm_block() noexcept;
    bool is_warm(const block_header* block) const noexcept;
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
    // The first small blocks are cut from one region of a huge page's size, which the system is
    // asked to back with one: the first page of a search writes some 1.5 MiB of fresh memory,
    // and a fault for each 4 KiB of it cost 5 ms on a virtual machine that traps every fault,
    // against 0.2 ms for the one huge page. Its blocks are always kept; it goes with the arena.
    static constexpr std::size_t warm_region_bytes = std::size_t{2} << 20;
    std::byte* warm_region = nullptr;  // mapped at the first need; null if the system refused
    bool warm_region_tried = false;
    std::size_t warm_blocks_cut = 0;
    std::byte* free_slice = nullptr;  // the rest of the newest small block
    std::size_t free_bytes = 0;
    bool system_refused_ = false;
};

}  // namespace summaries
