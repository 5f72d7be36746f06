// The read's budget: a timer on this thread's CPU clock, whose signal marks the time spent and
// leaves lexbor's parse by a jump when it runs inside it (bounded_parse.cpp says why that is safe).
#include "read_budget.h"

#include "text.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

// The name Linux documents for the thread a SIGEV_THREAD_ID timer signals; glibc 2.36 lacks it.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace summaries {

namespace {

// A real-time signal: no toolkit or library in the program uses these, and it goes only to the
// thread whose CPU time ran out.
int cpu_time_signal()
{
    return SIGRTMIN + 4;
}

extern "C" void on_cpu_time_spent(int)
{
    read_budget::state* read = read_budget::counting_on_this_thread();
    if (read == nullptr)
        return;
    read->out_of_time = 1;
    // Inside the allocator the arena may be half updated; the allocator leaves on its way out.
    // Outside lexbor the read's own loops see the flag.
    if (read->ready != 0 && read->inside_allocator == 0)
        siglongjmp(read->jump, 1);
}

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

}  // namespace

read_budget::cpu_timer::cpu_timer(std::chrono::nanoseconds after)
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

read_budget::cpu_timer::~cpu_timer()
{
    timer_delete(timer);
}

std::chrono::nanoseconds thread_cpu_time()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

read_budget::read_budget(const read_limits& limits, clock start)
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
    if (running.load() != nullptr)
        throw std::logic_error("a page is already being read on this thread");
    running.store(state_.get());
    state_->counting_since = thread_cpu_time();
    try {
        // With nothing left the timer goes off at once.
        state_->timer.emplace(std::max(std::chrono::nanoseconds(limits_.cpu_time) - state_->used,
                                       std::chrono::nanoseconds(0)));
    } catch (...) {
        running.store(nullptr);
        throw;
    }
    counts = true;
}

void read_budget::stop_counting() noexcept
{
    if (!counts)
        return;
    state_->timer.reset();  // a signal still on its way finds the flag, no parse to leave
    running.store(nullptr);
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

}  // namespace summaries
