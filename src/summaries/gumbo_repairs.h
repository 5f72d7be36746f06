// Where gumbo 0.10.1 reads a page otherwise than the HTML standard, and how the page is handed to
// it so that the text comes out as the standard has it. gumbo itself stays as Debian ships it.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace summaries {

// The document's mode as the doctype sets it; only quirks mode changes the tree (a <table> then
// stays inside an open <p>), limited quirks changes only how pages are drawn.
enum class document_mode { no_quirks, limited_quirks, quirks };

struct doctype_reading
{
    document_mode mode = document_mode::quirks;
    bool has_doctype = false;
    // The comments, white space and doctype that come before anything else: nothing of them
    // reaches the text, so they may be handed to gumbo in another form.
    std::size_t prefix_end = 0;
};

// The doctype as the tokenizer reads it in the initial insertion mode, and the mode it sets by
// the HTML standard's lists of public and system identifiers.
doctype_reading read_doctype(std::string_view utf8_html);

// What gumbo is to parse in place of the page.
struct gumbo_input
{
    std::string_view page;
    std::string rewritten;
    bool is_rewritten = false;
    // Private-use characters that stand in the rewritten page for characters gumbo would turn
    // into U+FFFD, sorted by stand-in: (stand-in, the page's own character).
    std::vector<std::pair<char32_t, char32_t>> stand_ins;
    // The page has numeric character references past U+10FFFF, which gumbo reads wrongly:
    // mend_huge_references must be called before the text is read.
    bool huge_references = false;
    // Whether gumbo's text may hold bytes that are not UTF-8. gumbo writes nothing else unless a
    // reference reads past 0x7FFFFFFF, so only a page with references past U+10FFFF, mended or
    // not, has its text checked for them.
    bool may_have_stray_bytes = false;

    std::string_view html() const { return is_rewritten ? std::string_view(rewritten) : page; }
};

// The page with a doctype that gumbo classifies as the standard does, and with stand-ins for the
// control characters and noncharacters that gumbo replaces while the standard keeps them.
gumbo_input repair_for_gumbo(std::string_view utf8_html);

// Rewrites every numeric character reference past U+10FFFF into one that gumbo reads as the
// standard has it, as U+FFFD (gumbo keeps only 32 bits: "&#x100000041;" would be "A"). Raw text
// (<script>, <style>, CDATA sections and the like) keeps references as written; which text is
// raw, gumbo's tree of input.html() tells. The tree is of no use afterwards.
void mend_huge_references(gumbo_input& input, const GumboNode* document);

// Text read from the tree gumbo built of input.html(), with the page's own characters put back
// and any byte that is not UTF-8 (gumbo's reading of a huge numeric reference) as U+FFFD. The
// common page, with neither stand-ins nor huge references, comes back untouched, unread.
std::string restore_kept_characters(std::string text, const gumbo_input& input);

}  // namespace summaries
