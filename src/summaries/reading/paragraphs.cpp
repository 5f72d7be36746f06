// The text of a page's paragraphs, read from the tree that lexbor builds the way browsers do.
#include "paragraphs.h"

#include "text.h"

#include <lexbor/dom/interfaces/character_data.h>
#include <lexbor/html/html.h>

#include <algorithm>
#include <string>
#include <utility>

namespace summaries {

namespace {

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

// The joined text as the window's string, trimmed where it is: it is returned in place, where a
// trimmed copy of a page's text (wxString has no move) came from fresh memory for every page.
wxString converted_text(std::string utf8, const read_budget& budget, const char*& step)
{
    step = "converter o texto da página";
    wxString text = wxString::FromUTF8(utf8);
    utf8 = std::string();
    budget.check();
    trim_white_space_in_place(text);
    return text;
}

}  // namespace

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

// The text of the paragraphs found in a page, the tree already gone.
wxString joined_text(document_text content, const read_budget& budget, const char*& step)
{
    if (content.paragraphs.size() < 2)
        return wxString();
    step = "juntar o texto dos parágrafos";
    std::string utf8 = joined_paragraphs(content, budget);
    content = document_text();
    budget.check();
    return converted_text(std::move(utf8), budget, step);
}

}  // namespace summaries
