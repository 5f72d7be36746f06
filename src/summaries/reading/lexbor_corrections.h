// The two places where lexbor 3.0.0 builds another tree than the HTML standard's from the start
// of a page, corrected as its tokens reach the tree, so that lexbor itself stays as released.
#pragma once

#include <lexbor/html/html.h>

namespace summaries {

// Between a parser's tokenizer and its tree; lives as long as the parser.
class lexbor_corrections
{
public:
    // On a parser that lxb_html_parser_init has made.
    void install(lxb_html_parser_t& parser);

private:
    static lxb_html_token_t* on_token(lxb_html_tokenizer_t* tokenizer, lxb_html_token_t* token,
                                      void* self);

    lxb_html_tokenizer_token_f tree_callback = nullptr;
    void* tree = nullptr;
};

}  // namespace summaries
