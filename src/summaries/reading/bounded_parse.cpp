// A page's read under one budget of CPU time from its bytes to its text (read_budget), which the
// read's own loops ask between their steps, and lexbor's parse between pieces of the page. One
// piece can still cost far more than its share (an end tag that searches 100 000 open elements
// does), so when the budget runs out inside lexbor its parse is left by a jump, as libpng's
// png_jmpbuf leaves C code: from inside the arena's allocator when memory runs out, from a
// CPU-clock timer's signal handler when time does. That is safe because everything lexbor
// allocates during a parse is in the arena, lexbor keeps no other state that a parse changes,
// it calls no C function that holds a lock, and the signal's jump never leaves the allocator.
// README's design notes say why both are needed.
#include "bounded_parse.h"

#include <sanitizer/asan_interface.h>
#include <setjmp.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

// The name Linux documents for the thread a SIGEV_THREAD_ID timer signals; glibc 2.36 lacks it.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace summaries {

namespace {

constexpr std::size_t alignment = alignof(std::max_align_t);
constexpr std::size_t rounded_up(std::size_t size)
{
    return (size + alignment - 1) & ~(alignment - 1);
}

// A block's header, its links in a chain, leaves the rest aligned for any type.
constexpr std::size_t header_bytes = rounded_up(3 * sizeof(void*));

}  // namespace

parse_arena::~parse_arena()
{
    free_chain(small_blocks);
    free_chain(large_blocks);
    free_chain(spare_blocks);
    free_chain(spare_large);
}

void parse_arena::free_chain(block_header*& newest) noexcept
{
    while (newest != nullptr) {
        block_header* previous = newest->previous;
        std::free(newest);
        newest = previous;
    }
}

void* parse_arena::take(std::size_t size) noexcept
{
    if (size > max_bytes)
        return nullptr;
    size = rounded_up(size);
    if (size > small_block_bytes / 4)
        return new_large_block(size);
    if (size > free_bytes) {
        free_slice = new_small_block();
        if (free_slice == nullptr)
            return nullptr;
        free_bytes = small_block_bytes;
    }
    void* slice = free_slice;
    free_slice += size;
    free_bytes -= size;
    return slice;
}

std::byte* parse_arena::new_small_block() noexcept
{
    if (small_block_bytes > max_bytes - held)
        return nullptr;
    block_header* block = spare_blocks;
    if (block != nullptr) {
        spare_blocks = block->previous;
        --spare_count;
        ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<std::byte*>(block) + header_bytes,
                                    small_block_bytes);
    } else {
        block = static_cast<block_header*>(std::malloc(header_bytes + small_block_bytes));
        if (block == nullptr) {
            system_refused_ = true;
            return nullptr;
        }
    }
    held += small_block_bytes;
    block->previous = small_blocks;
    small_blocks = block;
    return reinterpret_cast<std::byte*>(block) + header_bytes;
}

std::byte* parse_arena::new_large_block(std::size_t usable_bytes) noexcept
{
    if (usable_bytes > max_bytes - held)
        return nullptr;
    block_header* block = kept_large_block(usable_bytes);
    if (block == nullptr) {
        block = static_cast<block_header*>(std::malloc(header_bytes + usable_bytes));
        if (block == nullptr) {
            system_refused_ = true;
            return nullptr;
        }
        block->usable_bytes = usable_bytes;
    }
    held += block->usable_bytes;
    link_large(block);
    return reinterpret_cast<std::byte*>(block) + header_bytes;
}

// A kept block of exactly `usable_bytes`, taken out of the spares; null if none. lexbor asks for
// the same sizes page after page, and a block of the very size asked for leaves what the parse
// holds, and so where its limit stops it, as a fresh one would.
parse_arena::block_header* parse_arena::kept_large_block(std::size_t usable_bytes) noexcept
{
    for (block_header** link = &spare_large; *link != nullptr; link = &(*link)->previous) {
        block_header* block = *link;
        if (block->usable_bytes != usable_bytes)
            continue;
        *link = block->previous;
        spare_large_bytes -= usable_bytes;
        ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<std::byte*>(block) + header_bytes,
                                    usable_bytes);
        return block;
    }
    return nullptr;
}

void parse_arena::link_large(block_header* block) noexcept
{
    block->previous = large_blocks;
    block->next = nullptr;
    if (large_blocks != nullptr)
        large_blocks->next = block;
    large_blocks = block;
}

void parse_arena::unlink_large(block_header* block) noexcept
{
    if (block->next != nullptr)
        block->next->previous = block->previous;
    else
        large_blocks = block->previous;
    if (block->previous != nullptr)
        block->previous->next = block->next;
}

void* parse_arena::resize_large(void* slice, std::size_t size) noexcept
{
    auto* block = reinterpret_cast<block_header*>(static_cast<std::byte*>(slice) - header_bytes);
    size = rounded_up(size);
    if (size > block->usable_bytes && size - block->usable_bytes > max_bytes - held)
        return nullptr;
    unlink_large(block);
    auto* moved = static_cast<block_header*>(std::realloc(block, header_bytes + size));
    if (moved == nullptr) {
        link_large(block);
        system_refused_ = true;
        return nullptr;
    }
    held = held - moved->usable_bytes + size;
    moved->usable_bytes = size;
    link_large(moved);
    return reinterpret_cast<std::byte*>(moved) + header_bytes;
}

void parse_arena::give_back_large(void* slice) noexcept
{
    auto* block = reinterpret_cast<block_header*>(static_cast<std::byte*>(slice) - header_bytes);
    unlink_large(block);
    held -= block->usable_bytes;
    std::free(block);
}

// The large blocks in use become spares, as many as fit in what may be kept beside the small
// ones; the rest go back to the system.
void parse_arena::keep_large_blocks() noexcept
{
    while (large_blocks != nullptr) {
        block_header* block = large_blocks;
        large_blocks = block->previous;
        if (kept_bytes() + block->usable_bytes > kept_bytes_limit) {
            std::free(block);
            continue;
        }
        ASAN_POISON_MEMORY_REGION(reinterpret_cast<std::byte*>(block) + header_bytes,
                                  block->usable_bytes);
        block->previous = spare_large;
        spare_large = block;
        spare_large_bytes += block->usable_bytes;
    }
}

void parse_arena::reset(std::size_t new_max_bytes) noexcept
{
    while (small_blocks != nullptr && kept_bytes() + small_block_bytes <= kept_bytes_limit) {
        block_header* block = small_blocks;
        small_blocks = block->previous;
        // Under AddressSanitizer a tree read after its parse is gone fails at once.
        ASAN_POISON_MEMORY_REGION(reinterpret_cast<std::byte*>(block) + header_bytes,
                                  small_block_bytes);
        block->previous = spare_blocks;
        spare_blocks = block;
        ++spare_count;
    }
    free_chain(small_blocks);
    keep_large_blocks();
    held = 0;
    free_slice = nullptr;
    free_bytes = 0;
    max_bytes = new_max_bytes;
    system_refused_ = false;
}

void parse_arena::lower_limit(std::size_t new_max_bytes) noexcept
{
    max_bytes = std::min(max_bytes, std::max(new_max_bytes, held));
}

namespace {

// A real-time signal: no toolkit or library in the program uses these, and it goes only to the
// thread whose CPU time ran out.
int cpu_time_signal()
{
    return SIGRTMIN + 4;
}

extern "C" void on_cpu_time_spent(int);

void install_signal_handler()
{
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_handler = &on_cpu_time_spent;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(cpu_time_signal(), &action, nullptr) != 0)
            throw std::runtime_error("não foi possível preparar o limite de tempo da leitura");
        return true;
    }();
    (void)installed;
}

// A one-shot timer on this thread's CPU clock, disarmed and deleted when it goes.
class cpu_time_alarm
{
public:
    explicit cpu_time_alarm(std::chrono::nanoseconds after)
    {
        install_signal_handler();
        sigevent event = {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = cpu_time_signal();
        event.sigev_notify_thread_id = gettid();
        if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer) != 0)
            throw std::runtime_error("não foi possível medir o tempo da leitura da página");
        itimerspec when = {};
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(after);
        when.it_value.tv_sec = static_cast<time_t>(seconds.count());
        when.it_value.tv_nsec = static_cast<long>((after - seconds).count());
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
            when.it_value.tv_nsec = 1;  // zero would disarm it
        if (timer_settime(timer, 0, &when, nullptr) != 0) {
            timer_delete(timer);
            throw std::runtime_error("não foi possível medir o tempo da leitura da página");
        }
    }
    ~cpu_time_alarm() { timer_delete(timer); }
    cpu_time_alarm(const cpu_time_alarm&) = delete;
    cpu_time_alarm& operator=(const cpu_time_alarm&) = delete;

private:
    timer_t timer{};
};

}  // namespace

// How the allocator and the signal handler reach the frame that lexbor is left to. Everything
// the handler reads or writes is volatile sig_atomic_t, and the signal fences keep the compiler
// from moving the arena's own writes across the flags.
struct read_budget::state
{
    sigjmp_buf jump;
    volatile sig_atomic_t ready = 0;  // lexbor is running, `jump` is set and its frame is live
    volatile sig_atomic_t inside_allocator = 0;
    volatile sig_atomic_t out_of_time = 0;
    volatile sig_atomic_t out_of_memory = 0;
    parse_arena* arena = nullptr;  // while a parse lasts, where lexbor's memory comes from
    std::optional<cpu_time_alarm> alarm;
    std::chrono::nanoseconds used{0};  // in the spells of counting before this one
    std::chrono::nanoseconds counting_since{0};
};

namespace {

// The read running on this thread, if any; a signal that comes late finds none and does nothing.
thread_local std::atomic<read_budget::state*> running_read{nullptr};

extern "C" void on_cpu_time_spent(int)
{
    read_budget::state* read = running_read.load(std::memory_order_relaxed);
    if (read == nullptr)
        return;
    read->out_of_time = 1;
    // Inside the allocator the arena may be half updated; the allocator leaves on its way out.
    // Outside lexbor the read's own loops see the flag.
    if (read->ready != 0 && read->inside_allocator == 0)
        siglongjmp(read->jump, 1);
}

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
    read_budget::state* read = running_read.load(std::memory_order_relaxed);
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

std::chrono::nanoseconds thread_cpu_time()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string seconds_in_words(std::chrono::milliseconds time)
{
    std::string words = std::to_string(time.count() / 1000);
    if (const auto fraction = time.count() % 1000; fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        words += "," + digits;
    }
    return words + " s";
}

std::string mebibytes_in_words(std::size_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

}  // namespace

read_budget::read_budget(const parse_limits& limits, clock start)
    : limits_(limits), state_(std::make_unique<state>())
{
    if (start == clock::counting)
        start_counting();
}

read_budget::~read_budget()
{
    stop_counting();
}

void read_budget::start_counting()
{
    if (running_read.load() != nullptr)
        throw std::logic_error("a page is already being read on this thread");
    running_read.store(state_.get());
    state_->counting_since = thread_cpu_time();
    try {
        // With nothing left the timer goes off at once.
        state_->alarm.emplace(std::max(std::chrono::nanoseconds(limits_.cpu_time) - state_->used,
                                       std::chrono::nanoseconds(0)));
    } catch (...) {
        running_read.store(nullptr);
        throw;
    }
    counts = true;
}

void read_budget::stop_counting() noexcept
{
    if (!counts)
        return;
    state_->alarm.reset();  // a signal still on its way finds the flag, no parse to leave
    running_read.store(nullptr);
    counts = false;
    state_->used += thread_cpu_time() - state_->counting_since;
    if (state_->used >= limits_.cpu_time)
        state_->out_of_time = 1;
}

read_budget::counting::counting(read_budget& budget) : budget(budget)
{
    budget.start_counting();
}

read_budget::counting::~counting()
{
    budget.stop_counting();
}

bool read_budget::spent() const noexcept
{
    return state_->out_of_time != 0;
}

void read_budget::throw_out_of_time() const
{
    throw std::runtime_error("a página levou mais de " + seconds_in_words(limits_.cpu_time) +
                             " de processamento para ser lida");
}

void read_budget::throw_out_of_memory() const
{
    throw std::runtime_error("a página precisou de mais de " +
                             mebibytes_in_words(limits_.memory_bytes) +
                             " de memória para ser lida");
}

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
