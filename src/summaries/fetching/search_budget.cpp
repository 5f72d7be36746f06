// One search's pages counted together against the search's CPU time.
#include "fetching.h"
#include "reading.h"
#include "text.h"

#include <algorithm>
#include <stdexcept>

namespace summaries {

search_budget::counted_call::counted_call(search_budget& budget) : budget(budget)
{
    budget.call_started = thread_cpu_time();
    budget.in_call = true;
}

search_budget::counted_call::~counted_call()
{
    budget.used_by_calls_before += thread_cpu_time() - budget.call_started;
    budget.in_call = false;
}

std::chrono::nanoseconds search_budget::used() const
{
    return used_by_calls_before +
           (in_call ? thread_cpu_time() - call_started : std::chrono::nanoseconds(0));
}

void search_budget::throw_spent() const
{
    throw std::runtime_error("a pesquisa levou mais de " + seconds_in_words(total) +
                             " de processamento para ler as suas páginas");
}

read_limits search_budget::limits_for(const read_limits& page) const
{
    const std::chrono::nanoseconds left = std::max(total - used(), std::chrono::nanoseconds(0));
    read_limits limits = page;
    // Rounded up, so that a read stopped at its limit has used all that was left.
    if (left < page.cpu_time)
        limits.cpu_time = std::chrono::ceil<std::chrono::milliseconds>(left);
    return limits;
}

wxString search_budget::read(const read_limits& page,
                             const std::function<wxString(const read_limits& limits)>& read) const
{
    const std::chrono::nanoseconds left = total - used();
    if (left.count() <= 0)
        throw_spent();
    read_limits limits = page;
    // Rounded up, so that a read stopped at its limit has used all that was left.
    const bool cut = left < page.cpu_time;
    if (cut)
        limits.cpu_time = std::chrono::ceil<std::chrono::milliseconds>(left);
    try {
        return read(limits);
    } catch (const std::runtime_error&) {
        if (cut && used() >= total)
            throw_spent();
        throw;
    }
}

}  // namespace summaries
