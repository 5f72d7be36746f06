// A search's pages joined into the text of the results box.
#include "summary_pages.h"

#include <new>
#include <stdexcept>
#include <string>

namespace summaries {

namespace {

void append_page_text(wxString& final_result, const wxString& page_text, std::size_t max_characters)
{
    // The 2 stands for the line feeds added below, and a total equal to the limit passes: with 10
    // characters joined and a page of 5, a limit of 17 accepts it, while 16 throws before
    // final_result changes.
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

}  // namespace

wxString no_results_message()
{
    return wxString::FromUTF8("Nenhum resultado encontrado.");
}

wxString search_results(std::int64_t limit, std::size_t max_characters,
                        const std::function<wxString(std::int64_t page_number)>& page_text)
{
    wxString final_result;
    // A limit below 1 asks for no page and gives an empty text, not the message.
    for (std::int64_t page_number = limit; page_number >= 1; page_number = next_page(page_number)) {
        const wxString text = page_text(page_number);
        // One empty page drops the text already joined and leaves the remaining pages unasked for.
        if (text.empty())
            return no_results_message();
        append_page_text(final_result, text, max_characters);
    }
    return final_result;
}

}  // namespace summaries
