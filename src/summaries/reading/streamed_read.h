// A page's read that follows its body as it arrives: each piece decoded and parsed at once, so
// that when the last byte comes the tree is nearly built.
#pragma once

#include "body_decoding.h"
#include "bounded_parse.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace summaries {

// Gives page_text's answer for the body fed to it, under the same limits: its budget counts only
// the read's own work, done piece by piece, and its parse holds the arena until it goes. Failures
// are page_text's reports; after one, the read is over.
class streamed_read
{
public:
    streamed_read(std::string_view content_type, const read_limits& limits, parse_arena& memory);
    streamed_read(const streamed_read&) = delete;
    streamed_read& operator=(const streamed_read&) = delete;

    // The body's next bytes, decompressed; `body_bytes` is what the body holds with them.
    void feed(std::string_view piece, std::size_t body_bytes);
    // The page's text, once every byte of `body` has been fed. A body whose encoding guess came
    // too late, or whose answer named another Content-Type than the one the read started with,
    // is read again whole.
    wxString finish(std::string_view body, std::string_view content_type);

private:
    static constexpr std::size_t decoded_slice_bytes = 16 * 1024;

    // Parses the decoded text, the parse holding it and a body of `body_bytes` so far.
    void parse_decoded(std::size_t body_bytes);

    std::string content_type_;
    read_budget budget;
    parse_arena& memory;
    body_decoder decoder;
    std::string decoded;  // the last piece's text, for the parse
    std::optional<bounded_parse> parse;
};

}  // namespace summaries
