// A page's bytes into its text: the encoding picked and decoded (charset, encodings,
// body_decoding), the page parsed by lexbor (bounded_parse, lexbor_corrections) in an arena kept
// for the search (parse_arena) within the read's budget of time and memory (read_budget), and its
// paragraphs' text collected (paragraphs), whole or as the body arrives (streamed_read).
#pragma once

#include "bounded_parse.h"
#include "streamed_read.h"
#include "summary_pages.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace summaries {

// The most text one page may give unless its site says otherwise.
inline constexpr std::size_t max_text_characters = read_limits{}.text_characters;

// The body's bytes as UTF-8, decoded the way browsers pick a page's encoding: byte-order mark,
// then the Content-Type charset, then a <meta> declaration, then UTF-8 if valid, else
// windows-1252. Never fails; undecodable bytes become U+FFFD.
std::string body_as_utf8(std::string_view body, std::string_view content_type);

// The text content of every <p> but the last, each followed by a line feed, trimmed.
// Takes UTF-8 HTML; the result is empty when the page has fewer than two paragraphs.
// Throws std::runtime_error, naming the limit, for a page whose read goes past any of `limits`,
// and, naming the step, when the machine runs short of memory.
wxString paragraph_text(std::string_view utf8_html, const read_limits& limits = {});

// paragraph_text of a raw body, after decoding it; the decoding counts against the limits too.
wxString page_text(std::string_view body, std::string_view content_type,
                   const read_limits& limits = {});

// The same, parsed in the memory of an arena that a search keeps from page to page.
wxString paragraph_text(std::string_view utf8_html, const read_limits& limits,
                        parse_arena& memory);
wxString page_text(std::string_view body, std::string_view content_type, const read_limits& limits,
                   parse_arena& memory);

}  // namespace summaries
