// The text of a page's paragraphs, read from the tree that gumbo builds the way browsers do.
#include "bounded_parse.h"
#include "summary_pages_internals.h"

#include "gumbo_repairs.h"

#include <gumbo.h>

#include <cstddef>
#include <vector>

namespace summaries {

namespace {

// Where one paragraph's text content starts and ends inside the document's whole text.
struct text_span
{
    std::size_t begin = 0;
    std::size_t end = 0;
};

bool is_html_paragraph(const GumboNode& node)
{
    return node.type == GUMBO_NODE_ELEMENT && node.v.element.tag == GUMBO_TAG_P &&
           node.v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// A node's text content is the run of text nodes below it, so one walk in document order that
// concatenates every text node gives each paragraph's text as a slice of the whole. Template
// contents are not part of the document, as in the DOM. The walk keeps its own stack: deeply
// nested markup must not overflow the call stack.
struct document_text
{
    std::string text;
    std::vector<text_span> paragraphs;
};

document_text collect_text(const GumboNode* root)
{
    struct frame
    {
        const GumboNode* node;
        unsigned next_child;
        std::size_t paragraph;  // index into paragraphs, or npos
    };
    constexpr std::size_t no_paragraph = static_cast<std::size_t>(-1);

    document_text document;
    std::vector<frame> stack{{root, 0, no_paragraph}};
    while (!stack.empty()) {
        frame& top = stack.back();
        const GumboVector& children = top.node->type == GUMBO_NODE_DOCUMENT
                                          ? top.node->v.document.children
                                          : top.node->v.element.children;
        if (top.next_child == children.length) {
            if (top.paragraph != no_paragraph)
                document.paragraphs[top.paragraph].end = document.text.size();
            stack.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                document.text += child->v.text.text;
                break;
            case GUMBO_NODE_ELEMENT: {
                std::size_t paragraph = no_paragraph;
                if (is_html_paragraph(*child)) {
                    paragraph = document.paragraphs.size();
                    document.paragraphs.push_back({document.text.size(), document.text.size()});
                }
                stack.push_back({child, 0, paragraph});
                break;
            }
            default:  // comments, and templates whose contents are not in the document
                break;
        }
    }
    return document;
}

}  // namespace

wxString paragraph_text(std::string_view utf8_html, const parse_limits& limits)
{
    const gumbo_input input = repair_for_gumbo(utf8_html);
    const bounded_parse parse(input.html(), limits);
    const document_text content = collect_text(parse.document());
    if (content.paragraphs.size() < 2)
        return wxString();

    std::string joined;
    for (std::size_t i = 0; i + 1 < content.paragraphs.size(); ++i) {
        const text_span span = content.paragraphs[i];
        joined.append(content.text, span.begin, span.end - span.begin);
        joined += '\n';
    }
    return trim_white_space(wxString::FromUTF8(restore_kept_characters(std::move(joined), input)));
}

wxString page_text(std::string_view body, std::string_view content_type, const parse_limits& limits)
{
    return paragraph_text(body_as_utf8(body, content_type), limits);
}

}  // namespace summaries
