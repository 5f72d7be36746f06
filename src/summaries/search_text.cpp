// Joining the pages' texts, and the diagnostic lines written along the way.
#include "summary_pages.h"

#include <iostream>

namespace summaries {

wxString collect_pages(std::int64_t limit,
                       const std::function<wxString(std::int64_t page_number)>& get_page)
{
    wxString final_result;
    for (std::int64_t page_number = limit; page_number >= 1; --page_number) {
        const wxString result = get_page(page_number);
        if (result.empty())
            return wxString::FromUTF8(no_results_message.data(), no_results_message.size());
        final_result += result;
        final_result += "\n\n";
    }
    return final_result;
}

void write_diagnostic(std::string_view label, std::string_view value)
{
    std::cout << label << ' ' << value << '\n' << std::flush;
}

}  // namespace summaries
