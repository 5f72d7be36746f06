// A page's read that follows its body as it arrives.
#include "streamed_read.h"

#include "page_text.h"
#include "paragraphs.h"

namespace summaries {

streamed_read::streamed_read(std::string_view content_type, const read_limits& limits,
                             parse_arena& memory)
    : content_type_(content_type),
      budget(limits, read_budget::clock::stopped),
      memory(memory),
      decoder(content_type)
{
}

void streamed_read::feed(std::string_view piece, std::size_t body_bytes)
{
    if (decoder.guess_failed())
        return;  // finish reads the body again
    with_memory_report(body_bytes, [&](const char*& step) {
        const read_budget::counting counting(budget);
        // One of libcurl's writes can bring 100 KiB of page once decompressed. Decoded a slice
        // at a time, the text waiting for the parse stays small enough for malloc to keep
        // reusing it, where a buffer of its own for each page came fresh from the system.
        std::size_t at = 0;
        do {
            step = "decodificar a página";
            decoder.feed(piece.substr(at, decoded_slice_bytes), decoded);
            budget.check();
            if (decoder.guess_failed()) {
                parse.reset();
                decoded = std::string();
                return;
            }
            step = "analisar a página";
            parse_decoded(body_bytes);
            decoded.clear();
            at += decoded_slice_bytes;
        } while (at < piece.size());
    });
}

void streamed_read::parse_decoded(std::size_t body_bytes)
{
    if (!parse)
        parse.emplace(budget, memory, body_bytes + decoded.size());
    else
        parse->hold(body_bytes + decoded.size());
    parse->feed(decoded);
}

wxString streamed_read::finish(std::string_view body, std::string_view content_type)
{
    if (decoder.guess_failed() || content_type != content_type_) {
        parse.reset();
        const read_budget::counting counting(budget);
        budget.check();
        return read_whole_body(body, content_type, budget, memory);
    }
    return with_memory_report(body.size(), [&](const char*& step) {
        const read_budget::counting counting(budget);
        step = "decodificar a página";
        decoder.finish(decoded);
        budget.check();
        step = "analisar a página";
        parse_decoded(body.size());
        decoded = std::string();
        parse->finish();
        step = "colher o texto dos parágrafos";
        document_text content = collect_text(parse->document(), budget);
        parse.reset();
        return joined_text(std::move(content), budget, step);
    });
}

}  // namespace summaries
