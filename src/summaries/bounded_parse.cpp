// A page's read under one budget of CPU time from its bytes to its text (read_budget), which the
// read's own loops ask between their steps. gumbo cannot be stopped, so when the budget runs out
// its parse is left by a jump, as libpng's png_jmpbuf leaves C code: from inside the arena's
// allocator when memory runs out, from a CPU-clock timer's signal handler when time does. That is
// safe because gumbo 0.10.1 keeps all its state in the arena and calls no C function that holds a
// lock, and the signal's jump never leaves malloc. README's design notes say why both are needed.
#include "bounded_parse.h"

#include <sanitizer/asan_interface.h>
#include <setjmp.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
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

// A block's header, its link in a chain, leaves the rest aligned for any type.
constexpr std::size_t header_bytes = rounded_up(sizeof(void*));

}  // namespace

parse_arena::~parse_arena()
{
    free_chain(small_blocks);
    free_chain(large_blocks);
    free_chain(spare_blocks);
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
    auto* block = static_cast<block_header*>(std::malloc(header_bytes + usable_bytes));
    if (block == nullptr) {
        system_refused_ = true;
        return nullptr;
    }
    held += usable_bytes;
    block->previous = large_blocks;
    large_blocks = block;
    return reinterpret_cast<std::byte*>(block) + header_bytes;
}

void parse_arena::reset(std::size_t new_max_bytes) noexcept
{
    free_chain(large_blocks);
    while (small_blocks != nullptr && kept_bytes() < kept_bytes_limit) {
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
    held = 0;
    free_slice = nullptr;
    free_bytes = 0;
    max_bytes = new_max_bytes;
    system_refused_ = false;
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

// How the allocator and the signal handler reach the frame that gumbo is left to. Everything the
// handler reads or writes is volatile sig_atomic_t, and the signal fences keep the compiler from
// moving the arena's own writes across the flags.
struct read_budget::state
{
    sigjmp_buf jump;
    volatile sig_atomic_t ready = 0;  // a parse is running, `jump` is set and its frame is live
    volatile sig_atomic_t inside_allocator = 0;
    volatile sig_atomic_t out_of_time = 0;
    volatile sig_atomic_t out_of_memory = 0;
    parse_arena* arena = nullptr;
    std::optional<cpu_time_alarm> alarm;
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
    // Outside a parse the read's own loops see the flag.
    if (read->ready != 0 && read->inside_allocator == 0)
        siglongjmp(read->jump, 1);
}

[[noreturn]] void leave_parse(read_budget::state& escape)
{
    siglongjmp(escape.jump, 1);
}

void* allocate(void* user_data, std::size_t size)
{
    auto& escape = *static_cast<read_budget::state*>(user_data);
    escape.inside_allocator = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    void* slice = escape.arena->take(size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    escape.inside_allocator = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (slice == nullptr) {
        escape.out_of_memory = 1;
        leave_parse(escape);
    }
    if (escape.out_of_time != 0)
        leave_parse(escape);
    return slice;
}

void release(void*, void*) {}

// gumbo's parse, or null when the budget ran out. Both jumps land here, skipping only gumbo's
// frames and the allocator's, so no frame between holds an object with a destructor.
const GumboOutput* run_parser(const GumboOptions& options, std::string_view html,
                              read_budget::state& escape)
{
    if (sigsetjmp(escape.jump, 1) != 0) {  // 1: the handler's blocked signal is unblocked
        escape.ready = 0;
        return nullptr;
    }
    escape.ready = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (escape.out_of_time != 0) {  // the time ran out before the jump was ready
        escape.ready = 0;
        return nullptr;
    }
    const GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    escape.ready = 0;
    return output;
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

read_budget::read_budget(const parse_limits& limits)
    : limits_(limits), state_(std::make_unique<state>())
{
    if (running_read.load() != nullptr)
        throw std::logic_error("a page is already being read on this thread");
    running_read.store(state_.get());
    try {
        state_->alarm.emplace(limits.cpu_time);
    } catch (...) {
        running_read.store(nullptr);
        throw;
    }
}

read_budget::~read_budget()
{
    state_->alarm.reset();  // a signal still on its way finds the flag, no parse to leave
    running_read.store(nullptr);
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

bounded_parse::bounded_parse(std::string_view utf8_html, const read_budget& budget,
                             parse_arena& memory, std::size_t held_bytes)
    : arena(memory)
{
    arena.reset(budget.limits().memory_bytes - std::min(held_bytes, budget.limits().memory_bytes));
    read_budget::state& escape = budget.inner();
    escape.arena = &arena;
    escape.out_of_memory = 0;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // the default keeps every parse error: gigabytes on a broken page
    options.allocator = &allocate;
    options.deallocator = &release;
    options.userdata = &escape;
    output = run_parser(options, utf8_html, escape);
    escape.arena = nullptr;
    if (output != nullptr)
        return;
    const bool system_refused = arena.system_refused();
    arena.reset(0);
    if (escape.out_of_memory != 0 && system_refused)
        throw std::bad_alloc();  // the page is within its limit; the machine is short of memory
    if (escape.out_of_memory != 0)
        budget.throw_out_of_memory();
    budget.throw_out_of_time();
}

}  // namespace summaries
