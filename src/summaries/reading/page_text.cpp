// A page's text from its bytes: decoded, parsed and its paragraphs' text joined, under one budget.
#include "page_text.h"

#include "bounded_parse.h"
#include "encodings.h"
#include "paragraphs.h"
#include "reading.h"

namespace summaries {

namespace {

// The read of a page's UTF-8 HTML, `step` saying what it is doing for the report of memory that
// ran out.
wxString read_paragraphs(std::string_view utf8_html, const read_budget& budget, parse_arena& memory,
                         const char*& step)
{
    std::string repaired;
    if (!encodings::is_valid_utf8(utf8_html)) {
        // lexbor takes its input as UTF-8 as it is; the standard's decoder makes each
        // malformed sequence one U+FFFD.
        step = "reparar a página";
        repaired = encodings::decode(utf8_html, encodings::utf8);
        utf8_html = repaired;
        budget.check();
    }
    step = "analisar a página";
    document_text content;
    {
        const bounded_parse parse(utf8_html, budget, memory, utf8_html.size() + repaired.size());
        step = "colher o texto dos parágrafos";
        content = collect_text(parse.document(), budget);
    }
    return joined_text(std::move(content), budget, step);
}

}  // namespace

wxString paragraph_text(std::string_view utf8_html, const read_limits& limits)
{
    parse_arena memory;
    return paragraph_text(utf8_html, limits, memory);
}

wxString paragraph_text(std::string_view utf8_html, const read_limits& limits, parse_arena& memory)
{
    return with_memory_report(utf8_html.size(), [&](const char*& step) {
        const read_budget budget(limits);
        return read_paragraphs(utf8_html, budget, memory, step);
    });
}

wxString page_text(std::string_view body, std::string_view content_type, const read_limits& limits)
{
    parse_arena memory;
    return page_text(body, content_type, limits, memory);
}

wxString page_text(std::string_view body, std::string_view content_type, const read_limits& limits,
                   parse_arena& memory)
{
    const read_budget budget(limits);
    return read_whole_body(body, content_type, budget, memory);
}

wxString read_whole_body(std::string_view body, std::string_view content_type,
                         const read_budget& budget, parse_arena& memory)
{
    return with_memory_report(body.size(), [&](const char*& step) {
        step = "decodificar a página";
        const std::string html = body_as_utf8(body, content_type);
        budget.check();
        return read_paragraphs(html, budget, memory, step);
    });
}

}  // namespace summaries
