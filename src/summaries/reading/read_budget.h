// The read's budget: what one page's read may cost in CPU time and memory (read_limits), counted
// from its bytes to its text.
#pragma once

#include "summary_pages.h"

#include <setjmp.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace summaries {

class parse_arena;

// This thread's CPU time so far, which waiting for the machine's other work does not count.
std::chrono::nanoseconds thread_cpu_time();

// The CPU time of one page's whole read, from its bytes to its text: a timer on this thread's
// CPU clock runs while the budget counts, from construction to destruction unless it starts
// stopped. When it goes off inside lexbor the parse is left at once (bounded_parse); anywhere
// else it only marks the budget spent, and the read's own loops ask between their steps. One
// read counts at a time on a thread.
class read_budget
{
public:
    enum class clock { counting, stopped };
    explicit read_budget(const read_limits& limits, clock start = clock::counting);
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

    const read_limits& limits() const { return limits_; }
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
    // The read counting on this thread, if any; a signal that comes late finds none.
    static state* counting_on_this_thread() noexcept
    {
        return running.load(std::memory_order_relaxed);
    }

private:
    class cpu_timer;
    static inline thread_local std::atomic<state*> running{nullptr};

    void start_counting();
    void stop_counting() noexcept;

    read_limits limits_;
    std::unique_ptr<state> state_;
    bool counts = false;
};

// A one-shot timer on this thread's CPU clock, disarmed and deleted when it goes.
class read_budget::cpu_timer
{
public:
    explicit cpu_timer(std::chrono::nanoseconds after);
    ~cpu_timer();
    cpu_timer(const cpu_timer&) = delete;
    cpu_timer& operator=(const cpu_timer&) = delete;

private:
    timer_t timer{};
};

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
    std::optional<cpu_timer> timer;
    std::chrono::nanoseconds used{0};  // in the spells of counting before this one
    std::chrono::nanoseconds counting_since{0};
};

}  // namespace summaries
