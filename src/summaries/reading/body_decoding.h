// A page's body turned into UTF-8 piece by piece as it arrives, the encoding picked as
// body_as_utf8 picks it and every piece decoded as the Encoding standard decodes the whole.
#pragma once

#include "encodings.h"

#include <optional>
#include <string>
#include <string_view>

namespace summaries {

class body_decoder
{
public:
    explicit body_decoder(std::string_view content_type);

    // Appends to utf8_out the text of the bytes so far. Until the encoding is known (a byte-order
    // mark, the Content-Type charset, or else the <meta> prescan of the first 1024 bytes) the
    // bytes are held and nothing is appended.
    void feed(std::string_view bytes, std::string& utf8_out);
    // The end of the body: appends the rest, a sequence left unfinished as U+FFFD. Once only.
    void finish(std::string& utf8_out);

    // With no encoding named, a body is read as UTF-8 until it shows it is not, and is then
    // windows-1252 from its first byte. Only when text that UTF-8 and windows-1252 read
    // differently was already appended is that too late: the text so far is wrong, nothing more
    // is appended, and the whole body must be read again with body_as_utf8.
    bool guess_failed() const { return stage_ == stage::guess_failed; }

private:
    enum class stage { sniffing, decoding, guessing_utf8, guess_failed };
    void start(std::string& utf8_out, bool whole_body);
    void guess_utf8(std::string_view bytes, std::string& utf8_out, bool last_piece);

    std::optional<std::string_view> declared_;
    stage stage_ = stage::sniffing;
    std::string first_bytes_;  // held while sniffing
    std::optional<encodings::decoder> decoder_;
    std::string cut_sequence_;  // guessing: a UTF-8 sequence the last piece ended in
    std::string joined_;
    bool non_ascii_appended_ = false;
};

}  // namespace summaries
