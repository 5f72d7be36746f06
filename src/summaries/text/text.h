// The small text helpers every room uses: ASCII tests as the standards use them (ascii.h),
// percent-escapes (percent_escapes.h), single UTF-8 code points (utf8.h), Unicode white space
// and the wording of reports (report_words.cpp).
#pragma once

#include "ascii.h"
#include "percent_escapes.h"
#include "utf8.h"

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

class wxString;

namespace summaries {

// Unicode White_Space, the set every trim in the program uses; trim_white_space (summary_pages.h)
// trims it.
bool is_unicode_white_space(char32_t code_point);

// trim_white_space without a copy: the string itself loses its white space at both ends.
void trim_white_space_in_place(wxString& text);

// A count as a report writes it, in groups of three digits: "16.777.216".
std::string number_in_words(std::size_t number);

// A time as a report writes it, in seconds with a decimal comma: "3 s", "0,25 s".
std::string seconds_in_words(std::chrono::milliseconds time);

// A size in MiB, rounded up: "512 MiB".
std::string mebibytes_in_words(std::size_t bytes);

// A size in MiB when it is a whole number of them, else in bytes: "16 MiB", "1024 bytes".
std::string size_in_words(std::size_t bytes);

// The failure report for a text that passes `limit` characters; `what` names the text.
std::runtime_error text_too_long(std::string_view what, std::size_t limit);

}  // namespace summaries
