// A page's bytes as UTF-8: the encoding picked as browsers pick it, then the bytes decoded,
// whole or piece by piece through the same decoders.
#include "body_decoding.h"

#include "charset.h"
#include "reading.h"

#include <algorithm>
#include <utility>

namespace summaries {

namespace {

// What choose_encoding hands its callers: they skip byte_order_mark_length bytes before decoding,
// so the mark itself never reaches the text.
struct encoding_choice
{
    std::string_view encoding;
    std::size_t byte_order_mark_length = 0;
    bool utf8_guessed = false;  // from the first bytes only: the rest may prove it wrong
};

// The three marks differ in their first byte, so at most one can match and their order here does
// not matter.
constexpr struct
{
    std::string_view mark;
    std::string_view encoding;
} byte_order_marks[] = {
    {"\xEF\xBB\xBF", encodings::utf8},
    {"\xFE\xFF", encodings::utf16be},
    {"\xFF\xFE", encodings::utf16le},
};

// The body's encoding from its first bytes (all of them when whole_body); nothing while more
// bytes could still change the answer.
std::optional<encoding_choice> choose_encoding(std::string_view first_bytes,
                                               std::optional<std::string_view> declared,
                                               bool whole_body)
{
    // A mark outranks the declared charset, so it is looked for first.
    for (const auto& bom : byte_order_marks) {
        if (first_bytes.starts_with(bom.mark))
            return encoding_choice{bom.encoding, bom.mark.size()};
        // An empty piece, or a lone EF, could still grow into a mark, so even a declared charset
        // has to wait for more bytes.
        if (!whole_body && bom.mark.starts_with(first_bytes))
            return std::nullopt;
    }
    if (declared)
        return encoding_choice{*declared};
    if (!whole_body && first_bytes.size() < charset::prescan_length)
        return std::nullopt;
    if (auto meta = charset::prescan_for_meta(first_bytes))
        return encoding_choice{*meta};
    if (!whole_body)
        return encoding_choice{encodings::utf8, 0, true};
    // With the whole body at hand nothing is guessed: one invalid sequence anywhere makes all of
    // it windows-1252.
    return encoding_choice{encodings::is_valid_utf8(first_bytes) ? encodings::utf8
                                                                 : encodings::windows_1252};
}

}  // namespace

// Passing true for whole_body rules out both empty answers of choose_encoding, so the optional can
// be dereferenced unchecked.
std::string body_as_utf8(std::string_view body, std::string_view content_type)
{
    const encoding_choice choice =
        *choose_encoding(body, charset::encoding_from_content_type(content_type), true);
    return encodings::decode(body.substr(choice.byte_order_mark_length), choice.encoding);
}

body_decoder::body_decoder(std::string_view content_type)
    : declared_(charset::encoding_from_content_type(content_type))
{
}

void body_decoder::feed(std::string_view bytes, std::string& utf8_out)
{
    switch (stage_) {
        case stage::sniffing:
            first_bytes_.append(bytes);
            start(utf8_out, false);
            break;
        case stage::decoding:
            decoder_->decode(bytes, utf8_out);
            break;
        case stage::guessing_utf8:
            guess_utf8(bytes, utf8_out, false);
            break;
        case stage::guess_failed:
            break;
    }
}

void body_decoder::finish(std::string& utf8_out)
{
    switch (stage_) {
        case stage::sniffing:
            // A body shorter than the prescan length may still be undecided here; whole_body
            // forces a choice, even for no bytes at all.
            start(utf8_out, true);
            break;
        case stage::decoding:
            decoder_->finish(utf8_out);
            break;
        case stage::guessing_utf8:
            guess_utf8({}, utf8_out, true);
            break;
        case stage::guess_failed:
            break;
    }
}

void body_decoder::start(std::string& utf8_out, bool whole_body)
{
    const std::optional<encoding_choice> choice =
        choose_encoding(first_bytes_, declared_, whole_body);
    if (!choice)
        return;
    // `held` must outlive the calls below, since `rest` is a view into it.
    const std::string held = std::exchange(first_bytes_, {});
    const std::string_view rest = std::string_view(held).substr(choice->byte_order_mark_length);
    if (choice->utf8_guessed) {
        stage_ = stage::guessing_utf8;
        guess_utf8(rest, utf8_out, whole_body);
    } else {
        stage_ = stage::decoding;
        decoder_.emplace(choice->encoding);
        decoder_->decode(rest, utf8_out, whole_body);
    }
}

// Appends the longest valid prefix of the bytes, then either holds an unfinished sequence for the
// next piece or gives up on UTF-8.
void body_decoder::guess_utf8(std::string_view bytes, std::string& utf8_out, bool last_piece)
{
    std::string_view input = bytes;
    // Joined in a buffer of its own because `rest` may point into it while cut_sequence_ is being
    // reassigned. For é split over two pieces, C3 is held and then checked again as C3 A9.
    if (!cut_sequence_.empty()) {
        joined_.assign(cut_sequence_);
        joined_.append(bytes);
        input = joined_;
    }
    const encodings::utf8_check check = encodings::check_utf8(input);
    const std::string_view valid = input.substr(0, check.valid);
    non_ascii_appended_ = non_ascii_appended_ ||
                          std::any_of(valid.begin(), valid.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    utf8_out.append(valid);
    const std::string_view rest = input.substr(check.valid);
    // At the end of the body nothing can complete a cut sequence, so it counts as proof against
    // UTF-8.
    if (rest.empty() || (check.cut && !last_piece)) {
        cut_sequence_.assign(rest);
        return;
    }
    // Not UTF-8, so windows-1252 from the first byte on, which reads ASCII as UTF-8 does.
    if (non_ascii_appended_) {
        // After C3 A9 went out as é, a stray E9 comes too late: windows-1252 would have read those
        // two bytes as Ã©.
        stage_ = stage::guess_failed;
        return;
    }
    // Only ASCII has gone out, so decoding resumes at the first offending byte: for "caf" and E9,
    // "caf" stands and E9 becomes é.
    stage_ = stage::decoding;
    decoder_.emplace(encodings::windows_1252);
    decoder_->decode(rest, utf8_out, last_piece);
}

}  // namespace summaries
