// Undoing gzip, deflate, br and zstd with their own libraries, so that a stream's end is checked.
#include "content_decoding.h"

#include "text.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace summaries {

namespace {

// Decodes an HTTP body piece by piece through a chain of decompressors, one for each coding the
// response lists. The first write splits the collected header into stages; from then on feed hands
// bytes to a stage, whose output comes back into feed for the next one, until the caller's sink
// receives the last result. Nothing is gathered whole on the way: a stage holds one 64 KiB piece
// on the stack for each round. A refusal travels back up as false, while broken data throws. The
// order is reset, add_header, write as bytes arrive, then fault_at_end once the body is over.
constexpr std::size_t piece_bytes = 64 * 1024;

// Built and returned rather than thrown, because fault_at_end needs only the text while the stages
// throw it.
std::runtime_error stream_fault(std::string_view coding, std::string_view what)
{
    return std::runtime_error("o corpo comprimido (" + std::string(coding) + ") " +
                              std::string(what));
}

std::runtime_error past_the_end(std::string_view coding)
{
    return stream_fault(coding, "continua depois do fim do fluxo");
}

// zlib leaves its message null for some failures, and a std::string cannot be made from a null
// pointer, so the detail is optional.
std::runtime_error corrupt(std::string_view coding, const char* detail)
{
    return stream_fault(
        coding, std::string("está corrompido") + (detail ? std::string(": ") + detail : ""));
}

// gzip, and deflate as zlib's format or, as some servers send it, raw.
class zlib_stage final : public decoding_stage
{
public:
    explicit zlib_stage(bool gzip) : gzip(gzip)
    {
        // gzip takes zlib's format too, as libcurl has always let it.
        start(gzip ? MAX_WBITS + 32 : MAX_WBITS);
    }
    ~zlib_stage() override { inflateEnd(&stream); }
    // zlib's internal state points back to its z_stream, and a copy would also free the same state
    // twice.
    zlib_stage(const zlib_stage&) = delete;
    zlib_stage& operator=(const zlib_stage&) = delete;

    bool decode(std::string_view input, const piece_sink& output) override
    {
        if (ended)
            throw past_the_end(name());
        // Kept for the whole call, so that only the first piece of a body can still change the
        // format from zlib's to raw.
        const bool first = !seen_input;
        seen_input = true;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        while (true) {
            std::array<char, piece_bytes> piece;
            stream.next_out = reinterpret_cast<Bytef*>(piece.data());
            stream.avail_out = piece.size();
            const int status = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = piece.size() - stream.avail_out;
            // Having no output yet means nothing wrong has reached the sink, and !raw allows one
            // retry: a second data error falls through to the report below.
            if (status == Z_DATA_ERROR && first && !gzip && stream.total_out == 0 && !raw) {
                // A deflate body without zlib's header and check value.
                inflateEnd(&stream);
                raw = true;
                start(-MAX_WBITS);
                // The failed attempt moved next_in past the bytes it took for a header; raw
                // decoding has to begin again at the first byte.
                stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
                stream.avail_in = static_cast<uInt>(input.size());
                continue;
            }
            // Z_BUF_ERROR only says that no progress was possible, as when the round before used
            // up the input while filling the piece exactly. It is not a broken stream.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                throw corrupt(name(), stream.msg);
            // Handed on before the end is examined, so the stream's last bytes reach the sink even
            // if surplus input then throws.
            if (produced > 0 && !output(std::string_view(piece.data(), produced)))
                return false;
            if (status == Z_STREAM_END) {
                ended = true;
                if (stream.avail_in > 0)
                    throw past_the_end(name());
                return true;
            }
            // A full piece may mean that zlib holds more output although the input is used up, so
            // the loop goes round again. Input that decodes to 200000 bytes gives three pieces of
            // 65536 and one of 3392, and the short one ends the call.
            if (stream.avail_in == 0 && stream.avail_out > 0)
                return true;
        }
    }

    bool at_end() const override { return ended; }
    std::string_view name() const override { return gzip ? "gzip" : "deflate"; }

private:
    // The sign and size choose the format. With MAX_WBITS at 15, 47 detects a gzip or zlib header,
    // 15 expects zlib's, and -15 expects neither header nor check value. Zeroing the stream first
    // selects zlib's default allocator and puts total_out back to 0.
    void start(int window_bits)
    {
        stream = z_stream{};
        if (inflateInit2(&stream, window_bits) != Z_OK)
            throw std::bad_alloc();
    }

    bool gzip;
    bool raw = false;
    bool seen_input = false;
    bool ended = false;
    z_stream stream{};
};

class brotli_stage final : public decoding_stage
{
public:
    brotli_stage() : state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr))
    {
        if (!state)
            throw std::bad_alloc();
    }
    ~brotli_stage() override { BrotliDecoderDestroyInstance(state); }
    brotli_stage(const brotli_stage&) = delete;
    brotli_stage& operator=(const brotli_stage&) = delete;

    bool decode(std::string_view input, const piece_sink& output) override
    {
        if (ended)
            throw past_the_end(name());
        // These two live outside the loop because the decoder advances them: each round gets a
        // fresh output piece but carries on from where the input stopped.
        std::size_t available_in = input.size();
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
        while (true) {
            std::array<char, piece_bytes> piece;
            std::size_t available_out = piece.size();
            auto* next_out = reinterpret_cast<std::uint8_t*>(piece.data());
            const BrotliDecoderResult result = BrotliDecoderDecompressStream(
                state, &available_in, &next_in, &available_out, &next_out, nullptr);
            if (result == BROTLI_DECODER_RESULT_ERROR)
                throw corrupt(name(), BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state)));
            const std::size_t produced = piece.size() - available_out;
            if (produced > 0 && !output(std::string_view(piece.data(), produced)))
                return false;
            if (result == BROTLI_DECODER_RESULT_SUCCESS) {
                ended = true;
                if (available_in > 0)
                    throw past_the_end(name());
                return true;
            }
            // The result left over is a request for more output room, which the next round's empty
            // piece provides.
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                return true;
        }
    }

    bool at_end() const override { return ended; }
    std::string_view name() const override { return "br"; }

private:
    BrotliDecoderState* state;
    bool ended = false;
};

// A zstd body is a run of frames; it may end after any whole one.
class zstd_stage final : public decoding_stage
{
public:
    zstd_stage() : context(ZSTD_createDCtx())
    {
        if (!context)
            throw std::bad_alloc();
        // 8 MiB, the most a zstd window may be for HTTP content coding: a frame asking for more
        // would make the decoder hold it.
        ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 23);
    }
    ~zstd_stage() override { ZSTD_freeDCtx(context); }
    zstd_stage(const zstd_stage&) = delete;
    zstd_stage& operator=(const zstd_stage&) = delete;

    // Unlike the other stages, this one does not refuse input after an end: bytes following a
    // whole frame are taken as the start of another, and the library reports an error if they are
    // not one.
    bool decode(std::string_view input, const piece_sink& output) override
    {
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        while (true) {
            std::array<char, piece_bytes> piece;
            ZSTD_outBuffer out{piece.data(), piece.size(), 0};
            const std::size_t hint = ZSTD_decompressStream(context, &out, &in);
            if (ZSTD_isError(hint))
                throw corrupt(name(), ZSTD_getErrorName(hint));
            frame_done = hint == 0;
            if (out.pos > 0 && !output(std::string_view(piece.data(), out.pos)))
                return false;
            if (in.pos == in.size && out.pos < out.size)
                return true;
        }
    }

    bool at_end() const override { return frame_done; }
    std::string_view name() const override { return "zstd"; }

private:
    ZSTD_DCtx* context;
    bool frame_done = true;
};

// The stage for one coding of a Content-Encoding list; null for identity.
std::unique_ptr<decoding_stage> stage_for(std::string_view coding)
{
    // Equal length turns the prefix test into a whole-word match: "gzipped" begins with "gzip" but
    // has 7 letters against 4.
    const auto is = [coding](std::string_view name) {
        return coding.size() == name.size() && ascii::starts_with_ignoring_case(coding, name);
    };
    if (is("identity"))
        return nullptr;
    if (is("gzip") || is("x-gzip"))
        return std::make_unique<zlib_stage>(true);
    if (is("deflate"))
        return std::make_unique<zlib_stage>(false);
    if (is("br"))
        return std::make_unique<brotli_stage>();
    if (is("zstd"))
        return std::make_unique<zstd_stage>();
    throw std::runtime_error("o corpo vem numa codificação desconhecida: " + std::string(coding));
}

}  // namespace

// Must come before the headers of a new body, since it clears those collected so far, and before
// the first write, since the limit starts at 0.
void content_decoder::reset(std::size_t new_max_bytes)
{
    max_bytes = new_max_bytes;
    header.clear();
    stages.clear();
    stage_input.clear();
    started = false;
    over_limit_ = false;
}

// Several headers become one list: "gzip" and then "br" give "gzip,br". A value added after the
// first write has no effect, because the list has been split by then.
void content_decoder::add_header(std::string_view value)
{
    if (!header.empty())
        header += ',';
    header += value;
}

bool content_decoder::write(std::string_view bytes, const decoding_stage::piece_sink& output)
{
    if (!started) {
        started = true;
        // Listed in the order they were applied; undone from the last.
        std::string_view rest = header;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view coding = ascii::trim_http_white_space(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            // Empty items, as in "gzip,,br", are skipped. Inserting at the front reverses the
            // list: "gzip, br" ends as br, gzip, so br is undone first.
            if (!coding.empty())
                if (auto stage = stage_for(coding))
                    stages.insert(stages.begin(), std::move(stage));
        }
        stage_input.assign(stages.size(), 0);
    }
    return feed(0, bytes, output);
}

bool content_decoder::feed(std::size_t stage, std::string_view bytes,
                           const decoding_stage::piece_sink& output)
{
    // Past the last stage, or with no stages at all, bytes go straight to the sink. They are not
    // counted here; a sink that wants a limit on them returns false.
    if (stage == stages.size())
        return output(bytes);
    // Counted before decoding, so the piece that crosses the limit is never decoded. With a limit
    // of 1000, a stage given 900 bytes and then 200 stops at 1100, while exactly 1000 passes.
    stage_input[stage] += bytes.size();
    if (stage_input[stage] > max_bytes) {
        over_limit_ = true;
        return false;
    }
    // Capturing output by reference works because decode calls the sink only while it runs and
    // does not keep it.
    return stages[stage]->decode(bytes, [this, stage, &output](std::string_view piece) {
        return feed(stage + 1, piece, output);
    });
}

std::string content_decoder::fault_at_end() const
{
    // Checked in the order of undoing, so the report names the stage nearest the body as sent; a
    // cut there also leaves the later stages short.
    for (std::size_t stage = 0; stage < stages.size(); ++stage)
        if (stage_input[stage] > 0 && !stages[stage]->at_end())
            return stream_fault(stages[stage]->name(), "acaba antes do fim do fluxo").what();
    return "";
}

}  // namespace summaries
