// The text of a page's paragraphs, from the tree that lexbor builds the way browsers do.
#pragma once

#include "read_budget.h"

#include <lexbor/dom/interfaces/node.h>

#include <cstddef>
#include <string>
#include <vector>

namespace summaries {

// Where one paragraph's text content starts and ends inside the document's whole text.
struct text_span
{
    std::size_t begin = 0;
    std::size_t end = 0;
};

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

// Every paragraph's text span in the tree below `root`, asking the budget at every node.
document_text collect_text(const lxb_dom_node_t* root, const read_budget& budget);

// The text of every paragraph but the last, each followed by a line feed, trimmed; empty for
// fewer than two paragraphs. `step` names what it is doing, for the report of memory that runs out.
wxString joined_text(document_text content, const read_budget& budget, const char*& step);

}  // namespace summaries
