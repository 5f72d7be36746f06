// The text of a page's paragraphs, read from the tree that lexbor builds the way browsers do.
#include "encodings.h"
#include "reading.h"
#include "text.h"

#include <lexbor/dom/interfaces/character_data.h>
#include <lexbor/html/html.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace summaries {

namespace {

// Where one paragraph's text content starts and ends inside the document's whole text.
struct text_span
{
    std::size_t begin = 0;
    std::size_t end = 0;
};

bool is_html_paragraph(const lxb_dom_node_t& node)
{
    return node.type == LXB_DOM_NODE_TYPE_ELEMENT && node.local_name == LXB_TAG_P &&
           node.ns == LXB_NS_HTML;
}

bool is_text(const lxb_dom_node_t& node)
{
    return node.type == LXB_DOM_NODE_TYPE_TEXT || node.type == LXB_DOM_NODE_TYPE_CDATA_SECTION;
}

std::string_view text_of(const lxb_dom_node_t& node)
{
    const lexbor_str_t& data = lxb_dom_interface_character_data(&node)->data;
    return {reinterpret_cast<const char*>(data.data), data.length};
}

// A node's text content is the run of text nodes below it, so one walk in document order that
// concatenates every text node inside a paragraph gives each paragraph's text as a slice of the
// whole, each text node copied once however deep the paragraphs nest. Template contents are not
// part of the document, as in the DOM. The walk keeps its own stack: deeply nested markup must
// not overflow the call stack.
struct document_text
{
    std::string text;
    std::vector<text_span> paragraphs;
};

document_text collect_text(const lxb_dom_node_t* root, const read_budget& budget)
{
    struct open_element
    {
        const lxb_dom_node_t* node;
        std::size_t paragraph;  // index into paragraphs, or npos
    };
    constexpr std::size_t no_paragraph = static_cast<std::size_t>(-1);

    document_text document;
    std::size_t open_paragraphs = 0;
    std::vector<open_element> stack;
    const lxb_dom_node_t* next = root->first_child;
    while (next != nullptr || !stack.empty()) {
        budget.check();
        if (next == nullptr) {  // the last child of the element on top is done
            const open_element top = stack.back();
            stack.pop_back();
            if (top.paragraph != no_paragraph) {
                document.paragraphs[top.paragraph].end = document.text.size();
                --open_paragraphs;
            }
            next = top.node->next;
            continue;
        }
        const lxb_dom_node_t& node = *next;
        if (is_text(node) && open_paragraphs > 0)
            document.text += text_of(node);
        // Elements only: a template's contents hang from it apart from its children.
        if (node.type == LXB_DOM_NODE_TYPE_ELEMENT && node.first_child != nullptr) {
            std::size_t paragraph = no_paragraph;
            if (is_html_paragraph(node)) {
                paragraph = document.paragraphs.size();
                document.paragraphs.push_back({document.text.size(), document.text.size()});
                ++open_paragraphs;
            }
            stack.push_back({&node, paragraph});
            next = node.first_child;
            continue;
        }
        if (is_html_paragraph(node))  // an empty paragraph
            document.paragraphs.push_back({document.text.size(), document.text.size()});
        next = node.next;
    }
    return document;
}

// How many characters the UTF-8 text has, counted up to `most` and a little past it.
std::size_t characters_up_to(std::string_view text, std::size_t most)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size() && count <= most; ++pos)
        count += (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
    return count;
}

// Every paragraph's text but the last, each followed by a line feed. Nested paragraphs repeat
// the text below them, so the text can be far larger than the page: it is given up as soon as
// it passes the limit, before more is copied.
std::string joined_paragraphs(const document_text& content, const read_budget& budget)
{
    const std::size_t limit = budget.limits().text_characters;
    std::string joined;
    std::size_t characters = 0;
    for (std::size_t i = 0; i + 1 < content.paragraphs.size(); ++i) {
        budget.check();
        const text_span span = content.paragraphs[i];
        const std::string_view text =
            std::string_view(content.text).substr(span.begin, span.end - span.begin);
        characters += characters_up_to(text, limit - std::min(limit, characters)) + 1;
        if (characters > limit)
            throw text_too_long("o texto da página", limit);
        joined += text;
        joined += '\n';
    }
    return joined;
}

// The text of the paragraphs found in a page, the tree already gone.
wxString joined_text(document_text content, const read_budget& budget, const char*& step)
{
    if (content.paragraphs.size() < 2)
        return wxString();
    step = "juntar o texto dos parágrafos";
    std::string utf8 = joined_paragraphs(content, budget);
    content = document_text();
    budget.check();
    step = "converter o texto da página";
    wxString text = wxString::FromUTF8(utf8);
    utf8 = std::string();
    budget.check();
    return trim_white_space(text);
}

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

// Memory that runs out on the way is reported as the page's, with the step it stopped.
template <typename read_function>
auto with_memory_report(std::size_t page_bytes, read_function&& read)
{
    const char* step = "ler a página";
    try {
        return read(step);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("faltou memória para " + std::string(step) + " de " +
                                 mebibytes_in_words(page_bytes) +
                                 ": o sistema não tinha memória livre para tanto");
    }
}

}  // namespace

wxString paragraph_text(std::string_view utf8_html, const parse_limits& limits)
{
    parse_arena memory;
    return paragraph_text(utf8_html, limits, memory);
}

wxString paragraph_text(std::string_view utf8_html, const parse_limits& limits, parse_arena& memory)
{
    return with_memory_report(utf8_html.size(), [&](const char*& step) {
        const read_budget budget(limits);
        return read_paragraphs(utf8_html, budget, memory, step);
    });
}

wxString page_text(std::string_view body, std::string_view content_type, const parse_limits& limits)
{
    parse_arena memory;
    return page_text(body, content_type, limits, memory);
}

namespace {

// The whole body decoded and read, on a budget that is counting.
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

}  // namespace

wxString page_text(std::string_view body, std::string_view content_type, const parse_limits& limits,
                   parse_arena& memory)
{
    const read_budget budget(limits);
    return read_whole_body(body, content_type, budget, memory);
}

streamed_read::streamed_read(std::string_view content_type, const parse_limits& limits,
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
            if (!parse)
                parse.emplace(budget, memory, body_bytes + decoded.size());
            else
                parse->hold(body_bytes + decoded.size());
            parse->feed(decoded);
            decoded.clear();
            at += decoded_slice_bytes;
        } while (at < piece.size());
    });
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
        if (!parse)
            parse.emplace(budget, memory, body.size() + decoded.size());
        else
            parse->hold(body.size() + decoded.size());
        parse->feed(decoded);
        decoded = std::string();
        parse->finish();
        step = "colher o texto dos parágrafos";
        document_text content = collect_text(parse->document(), budget);
        parse.reset();
        return joined_text(std::move(content), budget, step);
    });
}

}  // namespace summaries
