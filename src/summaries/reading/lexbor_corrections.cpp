// lexbor 3.0.0 reads U+000C FORM FEED as other than white space before the first element, where
// the standard ignores white space: "\f<!DOCTYPE html>" would lose its doctype and fall into
// quirks mode. It also takes a doctype's empty system identifier ("") for a missing one, which
// puts the HTML 4.01 Transitional and Frameset doctypes that have one into quirks mode instead
// of limited quirks. Quirks mode keeps a <table> inside an open <p>, so both change the text.
#include "lexbor_corrections.h"

#include "text.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace summaries {

namespace {

// The insertion modes that ignore white space; lexbor skips it there, but for the form feed.
bool ignores_white_space(const lxb_html_tree_t& tree)
{
    return tree.mode == lxb_html_tree_insertion_mode_initial ||
           tree.mode == lxb_html_tree_insertion_mode_before_html ||
           tree.mode == lxb_html_tree_insertion_mode_before_head;
}

void skip_leading_white_space(lxb_html_token_t& token)
{
    const lxb_char_t* text = token.text_start;
    while (text < token.text_end && ascii::is_white_space(static_cast<char>(*text)))
        ++text;
    token.begin += text - token.text_start;
    token.text_start = text;
}

bool starts_without_case(std::string_view text, std::string_view start)
{
    return text.size() >= start.size() &&
           std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view value_of(const lxb_html_token_attr_t& attribute)
{
    return attribute.value == nullptr
               ? std::string_view()
               : std::string_view(reinterpret_cast<const char*>(attribute.value),
                                  attribute.value_size);
}

// The doctype's public identifier sets limited quirks when a system identifier is present at all.
bool is_limited_quirks_with_empty_system_identifier(const lxb_html_token_t& doctype)
{
    if ((doctype.type & LXB_HTML_TOKEN_TYPE_FORCE_QUIRKS) != 0 || doctype.attr_first == nullptr ||
        doctype.attr_first->name == nullptr ||
        doctype.attr_first->name->attr_id != LXB_DOM_ATTR_HTML)
        return false;
    const lxb_html_token_attr_t* public_identifier = doctype.attr_first->next;
    if (public_identifier == nullptr || public_identifier->name == nullptr ||
        public_identifier->name->attr_id != LXB_DOM_ATTR_PUBLIC)
        return false;
    const lxb_html_token_attr_t* system_identifier = public_identifier->next;
    if (system_identifier == nullptr || !value_of(*system_identifier).empty())
        return false;
    const std::string_view public_id = value_of(*public_identifier);
    return starts_without_case(public_id, "-//W3C//DTD HTML 4.01 Frameset//") ||
           starts_without_case(public_id, "-//W3C//DTD HTML 4.01 Transitional//");
}

}  // namespace

void lexbor_corrections::install(lxb_html_parser_t& parser)
{
    lxb_html_tokenizer_t* tokenizer = parser.tkz;
    tree_callback = tokenizer->callback_token_done;
    tree = tokenizer->callback_token_ctx;
    lxb_html_tokenizer_callback_token_done_set(tokenizer, &on_token, this);
}

lxb_html_token_t* lexbor_corrections::on_token(lxb_html_tokenizer_t* tokenizer,
                                               lxb_html_token_t* token, void* self)
{
    auto& corrections = *static_cast<lexbor_corrections*>(self);
    auto& tree = *static_cast<lxb_html_tree_t*>(corrections.tree);
    const bool initial = tree.mode == lxb_html_tree_insertion_mode_initial;
    if (token->tag_id == LXB_TAG__TEXT && ignores_white_space(tree)) {
        skip_leading_white_space(*token);
        if (token->text_start == token->text_end)
            return token;
    }
    lxb_html_token_t* next = corrections.tree_callback(tokenizer, token, corrections.tree);
    if (initial && token->tag_id == LXB_TAG__EM_DOCTYPE && tree.document != nullptr &&
        tree.document->dom_document.compat_mode == LXB_DOM_DOCUMENT_CMODE_QUIRKS &&
        is_limited_quirks_with_empty_system_identifier(*token))
        tree.document->dom_document.compat_mode = LXB_DOM_DOCUMENT_CMODE_LIMITED_QUIRKS;
    return next;
}

}  // namespace summaries
