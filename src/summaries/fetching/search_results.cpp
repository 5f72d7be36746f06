// A search's pages joined into the text of the results box.
#include "fetching.h"
#include "text.h"

#include <malloc.h>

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

void append_page_text(wxString& final_result, const wxString& text, std::size_t max_characters)
{
    if (final_result.length() + text.length() + 2 > max_characters)
        throw text_too_long("o texto da pesquisa", max_characters);
    try {
        final_result += text;
        final_result += "\n\n";
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("faltou memória para juntar o texto da pesquisa, de " +
                                 std::to_string(final_result.length() + text.length()) +
                                 " caracteres");
    }
}

}  // namespace

void keep_freed_memory_for_next_pages()
{
    // Advice only: should the C library refuse it, pages cost their faults as before.
    mallopt(M_TOP_PAD, 1 << 20);
}

wxString no_results_message()
{
    return wxString::FromUTF8("Nenhum resultado encontrado.");
}

wxString search_results(std::int64_t limit, std::size_t max_characters,
                        const std::function<wxString(std::int64_t page_number)>& text_of_page)
{
    // Every return names this one string, so that it is returned in place: wxString has no move,
    // and a copy of the whole text would fault in its memory afresh.
    wxString final_result;
    for (std::int64_t page_number = limit; page_number >= 1; page_number = next_page(page_number)) {
        const wxString text = text_of_page(page_number);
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
