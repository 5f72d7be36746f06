// Undoing a response's Content-Encoding as its bytes arrive, checking that every compressed stream
// ends exactly where its format says it ends: libcurl's own decoders take a stream cut at a
// block's edge for a whole one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace summaries {

// One coding of a stack, undone piece by piece.
class decoding_stage
{
public:
    // Takes each decoded piece in turn; false stops the decoding.
    using piece_sink = std::function<bool(std::string_view piece)>;

    virtual ~decoding_stage() = default;
    // Decodes `input`, handing every piece of output to `output`. Throws std::runtime_error,
    // with a Portuguese report, for a stream that is not of its format or goes on past its end;
    // false when `output` refused a piece.
    virtual bool decode(std::string_view input, const piece_sink& output) = 0;
    // The stream has ended where its format says it ends.
    virtual bool at_end() const = 0;
    // The coding's name as Content-Encoding gives it.
    virtual std::string_view name() const = 0;
};

// The codings of one response's Content-Encoding, undone in the reverse of the order they were
// applied in, each stage's output feeding the next. Every stage's input, the body as sent
// included, counts against one byte limit, so that neither a stack of codings nor a stream that
// decodes to nothing can make the work grow without the body growing.
class content_decoder
{
public:
    // The codings this program undoes, as its Accept-Encoding header lists them.
    static constexpr char accepted[] = "deflate, gzip, br, zstd";

    // Forgets the stages: the next body starts afresh under `max_bytes`.
    void reset(std::size_t max_bytes);

    // Takes one Content-Encoding header's value; a response may send several.
    void add_header(std::string_view value);

    // Decodes one piece of the body as sent, handing the decoded pieces to `output`. Throws
    // std::runtime_error for a coding it does not know or a stream that is broken; false once
    // `output` refused a piece or a stage's input passed the byte limit (over_limit).
    bool write(std::string_view bytes, const decoding_stage::piece_sink& output);

    bool over_limit() const { return over_limit_; }
    // What is wrong with a body that has come to its end, for a report: a stream that stopped
    // before its format's end. Empty for a whole body, and for a body of no bytes, which is no
    // stream at all (a 204 answer, an empty page).
    std::string fault_at_end() const;

private:
    bool feed(std::size_t stage, std::string_view bytes, const decoding_stage::piece_sink& output);

    std::size_t max_bytes = 0;
    std::string header;  // every Content-Encoding value seen, joined with commas
    std::vector<std::unique_ptr<decoding_stage>> stages;  // in the order they are undone
    std::vector<std::size_t> stage_input;                 // bytes each stage has been given so far
    bool started = false;
    bool over_limit_ = false;
};

}  // namespace summaries
