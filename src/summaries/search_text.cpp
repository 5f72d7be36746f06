// The diagnostic lines written while pages are fetched.
#include "summary_pages.h"

#include <iostream>

namespace summaries {

void write_diagnostic(std::string_view label, std::string_view value)
{
    std::cout << label << ' ' << value << '\n' << std::flush;
}

}  // namespace summaries
