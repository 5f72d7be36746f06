// A page's read under one budget of CPU time from its bytes to its text (read_budget), which the
// read's own loops ask between their steps, and lexbor's parse between pieces of the page. One
// piece can still cost far more than its share (an end tag that searches 100 000 open elements
// does), so when the budget runs out inside lexbor its parse is left by a jump, as libpng's
// png_jmpbuf leaves C code: from inside the arena's allocator when memory runs out, from a
// CPU-clock timer's signal handler when time does. That is safe because everything lexbor
// allocates during a parse is in the arena, lexbor keeps no other state that a parse changes,
// it calls no C function that holds a lock, and the signal's jump never leaves the allocator.
// docs/design.md says why both are needed.
#include "bounded_parse.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace summaries {

namespace {

[[noreturn]] void leave_parse(read_budget::state& escape)
{
    siglongjmp(escape.jump, 1);
}

// lexbor takes its memory from four process-wide functions. While a parse runs on a thread they
// take it from that parse's arena; anywhere else (lexbor used on its own, as the tests do) from
// malloc. Each block says which, and its size, for realloc.
enum class block_origin : std::size_t { malloc, arena_small, arena_large };
struct alignas(std::max_align_t) block_prefix
{
    std::size_t size;
    block_origin origin;
};

block_prefix* prefix_of(void* block)
{
    return static_cast<block_prefix*>(block) - 1;
}

read_budget::state* parse_on_this_thread()
{
    read_budget::state* read = read_budget::counting_on_this_thread();
    return read != nullptr && read->arena != nullptr ? read : nullptr;
}

void* with_prefix(void* memory, std::size_t size, block_origin origin)
{
    auto* prefix = static_cast<block_prefix*>(memory);
    prefix->size = size;
    prefix->origin = origin;
    return prefix + 1;
}

// Runs an update of the arena that the signal handler must not jump out of, then leaves lexbor
// if the arena refused or the time ran out meanwhile. Outside lexbor, returns what it got.
template <typename update_function>
void* arena_update(read_budget::state& escape, update_function&& update)
{
    escape.inside_allocator = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    void* memory = update(*escape.arena);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    escape.inside_allocator = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (escape.ready == 0)  // no jump to take: lexbor sees the null
        return memory;
    if (memory == nullptr) {
        escape.out_of_memory = 1;
        leave_parse(escape);
    }
    if (escape.out_of_time != 0)
        leave_parse(escape);
    return memory;
}

void* arena_malloc(std::size_t size)
{
    if (size > SIZE_MAX - sizeof(block_prefix))
        return nullptr;
    const std::size_t total = sizeof(block_prefix) + size;
    read_budget::state* escape = parse_on_this_thread();
    if (escape == nullptr) {
        void* memory = std::malloc(total);
        return memory == nullptr ? nullptr : with_prefix(memory, size, block_origin::malloc);
    }
    const block_origin origin =
        parse_arena::is_large(total) ? block_origin::arena_large : block_origin::arena_small;
    void* memory = arena_update(*escape, [&](parse_arena& arena) { return arena.take(total); });
    return memory == nullptr ? nullptr : with_prefix(memory, size, origin);
}

void arena_free(void* block)
{
    if (block == nullptr)
        return;
    block_prefix* prefix = prefix_of(block);
    if (prefix->origin == block_origin::malloc) {
        std::free(prefix);
        return;
    }
    // A small slice goes with its arena's reset. A large block is given back at once, unless
    // its parse is already gone, with all of its arena's blocks.
    read_budget::state* escape = parse_on_this_thread();
    if (prefix->origin == block_origin::arena_large && escape != nullptr) {
        escape->inside_allocator = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        escape->arena->give_back_large(prefix);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        escape->inside_allocator = 0;
    }
}

void* arena_realloc(void* block, std::size_t size)
{
    if (block == nullptr)
        return arena_malloc(size);
    block_prefix* prefix = prefix_of(block);
    read_budget::state* escape = parse_on_this_thread();
    if (size > SIZE_MAX - sizeof(block_prefix))
        return nullptr;
    const std::size_t total = sizeof(block_prefix) + size;
    if (prefix->origin == block_origin::malloc && escape == nullptr) {
        void* memory = std::realloc(prefix, total);
        return memory == nullptr ? nullptr : with_prefix(memory, size, block_origin::malloc);
    }
    if (prefix->origin == block_origin::arena_large && escape != nullptr &&
        parse_arena::is_large(total)) {
        void* memory = arena_update(
            *escape, [&](parse_arena& arena) { return arena.resize_large(prefix, total); });
        return memory == nullptr ? nullptr : with_prefix(memory, size, block_origin::arena_large);
    }
    void* moved = arena_malloc(size);
    if (moved != nullptr) {
        std::memcpy(moved, block, std::min(prefix->size, size));
        arena_free(block);
    }
    return moved;
}

void* arena_calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* memory = arena_malloc(count * size);
    if (memory != nullptr)
        std::memset(memory, 0, count * size);
    return memory;
}

// Before any of lexbor's memory is taken: a block freed by other functions than the ones that
// took it would be lost or worse.
const bool lexbor_memory_ready = [] {
    lexbor_memory_setup(&arena_malloc, &arena_realloc, &arena_calloc, &arena_free);
    return true;
}();

// Runs `step` (lexbor's calls and nothing with a destructor) so that the budget's jumps land
// here, skipping only lexbor's frames, the step's and the allocator's. False when they did.
template <typename step_function>
bool run_under_budget(read_budget::state& escape, step_function&& step)
{
    if (sigsetjmp(escape.jump, 1) != 0) {  // 1: the handler's blocked signal is unblocked
        escape.ready = 0;
        return false;
    }
    escape.ready = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (escape.out_of_time != 0) {  // the time ran out before the jump was ready
        escape.ready = 0;
        return false;
    }
    const bool finished = step();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    escape.ready = 0;
    return finished;
}

}  // namespace

bounded_parse::bounded_parse(const read_budget& budget, parse_arena& memory, std::size_t held_bytes)
    : budget(budget), arena(memory)
{
    (void)lexbor_memory_ready;
    read_budget::state& escape = budget.inner();
    if (escape.arena != nullptr)
        throw std::logic_error("a page is already being parsed on this thread");
    arena.reset(budget.limits().memory_bytes - std::min(held_bytes, budget.limits().memory_bytes));
    escape.arena = &arena;
    escape.out_of_memory = 0;
    const bool started = run_under_budget(escape, [&] {
        parser = lxb_html_parser_create();
        if (lxb_html_parser_init(parser) != LXB_STATUS_OK)
            return false;
        lxb_html_parser_scripting_set(parser, false);
        corrections.install(*parser);
        tree = lxb_html_parse_chunk_begin(parser);
        return tree != nullptr;
    });
    if (!started)
        give_up();
}

bounded_parse::bounded_parse(std::string_view utf8_html, const read_budget& budget,
                             parse_arena& memory, std::size_t held_bytes)
    : bounded_parse(budget, memory, held_bytes)
{
    feed(utf8_html);
    finish();
}

bounded_parse::~bounded_parse()
{
    budget.inner().arena = nullptr;
    arena.reset(0);
}

void bounded_parse::feed(std::string_view utf8_html)
{
    read_budget::state& escape = budget.inner();
    // The pieces are parsed inside one jump's frame; the budget is asked between them.
    const bool parsed = run_under_budget(escape, [&] {
        for (std::size_t at = 0; at < utf8_html.size(); at += piece_bytes) {
            if (escape.out_of_time != 0)
                return false;
            const std::string_view piece = utf8_html.substr(at, piece_bytes);
            if (lxb_html_parse_chunk_process(parser,
                                             reinterpret_cast<const lxb_char_t*>(piece.data()),
                                             piece.size()) != LXB_STATUS_OK)
                return false;
        }
        return true;
    });
    if (!parsed)
        give_up();
}

void bounded_parse::hold(std::size_t held_bytes)
{
    arena.lower_limit(budget.limits().memory_bytes -
                      std::min(held_bytes, budget.limits().memory_bytes));
}

void bounded_parse::finish()
{
    const bool parsed = run_under_budget(
        budget.inner(), [&] { return lxb_html_parse_chunk_end(parser) == LXB_STATUS_OK; });
    if (!parsed)
        give_up();
}

const lxb_dom_node_t* bounded_parse::document() const
{
    return lxb_dom_interface_node(tree);
}

void bounded_parse::give_up()
{
    read_budget::state& escape = budget.inner();
    const bool system_refused = arena.system_refused();
    escape.arena = nullptr;
    arena.reset(0);
    if (escape.out_of_memory != 0 && system_refused)
        throw std::bad_alloc();  // the page is within its limit; the machine is short of memory
    if (escape.out_of_memory != 0)
        budget.throw_out_of_memory();
    if (escape.out_of_time != 0)
        budget.throw_out_of_time();
    throw std::runtime_error("não foi possível analisar a página");
}

}  // namespace summaries
