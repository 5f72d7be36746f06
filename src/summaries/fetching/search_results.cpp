// A search's pages joined into the text of the results box.
#include "fetching.h"
#include "text.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace summaries {

namespace {

// Room for the text of every page the search may still add, guessed from this page's: grown a
// doubling at a time, the text would be copied at each step into memory the system faults in
// afresh, page by page, and that cost more than the copies. Only a guess: a refusal is left to
// the appends.
void reserve_for_pages(wxString& final_result, std::size_t page_characters, std::int64_t pages,
                       std::size_t max_characters)
{
    const std::size_t per_page = page_characters + 2;
    const auto room = static_cast<std::uint64_t>(pages) > max_characters / per_page
                          ? max_characters
                          : per_page * static_cast<std::size_t>(pages);
    try {
        final_result.reserve(room);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

void append_page_text(wxString& final_result, const wxString& page_text, std::size_t max_characters)
{
    if (final_result.length() + page_text.length() + 2 > max_characters)
        throw text_too_long("o texto da pesquisa", max_characters);
    try {
        final_result += page_text;
        final_result += "\n\n";
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("faltou memória para juntar o texto da pesquisa, de " +
                                 std::to_string(final_result.length() + page_text.length()) +
                                 " caracteres");
    }
}

std::chrono::nanoseconds thread_cpu_time()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string time_in_words(std::chrono::milliseconds time)
{
    if (time.count() % 1000 == 0)
        return std::to_string(time.count() / 1000) + " s";
    return std::to_string(time.count()) + " ms";
}

}  // namespace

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
    throw std::runtime_error("a pesquisa levou mais de " + time_in_words(total) +
                             " de processamento para ler as suas páginas");
}

parse_limits search_budget::limits_for(const parse_limits& page) const
{
    const std::chrono::nanoseconds left = std::max(total - used(), std::chrono::nanoseconds(0));
    parse_limits limits = page;
    // Rounded up, so that a read stopped at its limit has used all that was left.
    if (left < page.cpu_time)
        limits.cpu_time = std::chrono::ceil<std::chrono::milliseconds>(left);
    return limits;
}

wxString search_budget::read(const parse_limits& page,
                             const std::function<wxString(const parse_limits& limits)>& read) const
{
    const std::chrono::nanoseconds left = total - used();
    if (left.count() <= 0)
        throw_spent();
    parse_limits limits = page;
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

wxString no_results_message()
{
    return wxString::FromUTF8("Nenhum resultado encontrado.");
}

wxString search_results(std::int64_t limit, std::size_t max_characters,
                        const std::function<wxString(std::int64_t page_number)>& page_text)
{
    // Every return names this one string, so that it is returned in place: wxString has no move,
    // and a copy of the whole text would fault in its memory afresh.
    wxString final_result;
    for (std::int64_t page_number = limit; page_number >= 1; page_number = next_page(page_number)) {
        const wxString text = page_text(page_number);
        if (text.empty()) {
            final_result = no_results_message();
            return final_result;
        }
        if (final_result.empty())
            reserve_for_pages(final_result, text.length(), page_number, max_characters);
        append_page_text(final_result, text, max_characters);
    }
    return final_result;
}

}  // namespace summaries
