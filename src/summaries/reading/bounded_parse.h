// lexbor's parse of one page within the read's budget (read_budget.h), its memory in an arena
// (parse_arena.h).
#pragma once

#include "lexbor_corrections.h"
#include "parse_arena.h"
#include "read_budget.h"

#include <lexbor/html/html.h>

#include <cstddef>
#include <string_view>

namespace summaries {

// The document lexbor builds from a page fed to it piece by piece, scripting off, or a
// std::runtime_error that names the limit the parse went past. The budget is asked between
// pieces of piece_bytes; the tree lives in `memory` as long as this object. The arena is reset
// when the parse starts and when it goes. The parser may hold the memory limit less what the
// read holds already (held_bytes). One parse at a time on a thread.
class bounded_parse
{
public:
    // Small enough that a piece's work past the budget is a small part of it; large enough
    // that the checks between pieces cost nothing.
    static constexpr std::size_t piece_bytes = 4096;

    bounded_parse(const read_budget& budget, parse_arena& memory, std::size_t held_bytes = 0);
    // The whole page at once: the constructor above, feed and finish.
    bounded_parse(std::string_view utf8_html, const read_budget& budget, parse_arena& memory,
                  std::size_t held_bytes = 0);
    ~bounded_parse();
    bounded_parse(const bounded_parse&) = delete;
    bounded_parse& operator=(const bounded_parse&) = delete;

    // The next bytes of the page, which may end inside a character; parsed before it returns.
    void feed(std::string_view utf8_html);
    // What the read holds besides the parse has grown to `held_bytes`.
    void hold(std::size_t held_bytes);
    // The end of the page: the tree is whole.
    void finish();

    // The document node; whole once finish has returned.
    const lxb_dom_node_t* document() const;

private:
    void run_piece(std::string_view piece);
    [[noreturn]] void give_up();

    const read_budget& budget;
    parse_arena& arena;
    lxb_html_parser_t* parser = nullptr;
    lxb_html_document_t* tree = nullptr;
    lexbor_corrections corrections;
};

}  // namespace summaries
