// Whether a text is one the results box can show without freezing the window.
#include "summary_pages.h"
#include "text.h"

#include <unigbrk.h>

#include <string>

namespace summaries {

namespace {

constexpr ucs4_t zero_width_joiner = 0x200D;

[[noreturn]] void refuse(const std::string& what, std::size_t limit, const std::string& of_what)
{
    throw std::runtime_error("o texto da pesquisa tem " + what + " mais de " +
                             number_in_words(limit) + " " + of_what);
}

}  // namespace

void check_box_shape(const wxString& text, const box_limits& limits)
{
    std::size_t line_characters = 0;
    std::size_t line_tabs = 0;
    std::size_t letter_marks = 0;  // what joins the cluster's first code point
    ucs4_t before = '\n';
    for (const wxUniChar character : text) {
        const auto code_point = static_cast<ucs4_t>(character.GetValue());
        if (code_point == '\n') {
            line_characters = 0;
            line_tabs = 0;
        } else if (++line_characters > limits.line_characters) {
            refuse("uma linha de", limits.line_characters, "caracteres");
        } else if (code_point == '\t' && ++line_tabs > limits.line_tabs) {
            refuse("uma linha com", limits.line_tabs, "tabulações");
        }
        // A zero-width joiner makes one character of what it joins, as of emoji sequences.
        const bool joined = before == zero_width_joiner || code_point == zero_width_joiner ||
                            !uc_is_grapheme_break(before, code_point);
        if (!joined)
            letter_marks = 0;
        else if (++letter_marks > limits.letter_marks)
            refuse("uma letra com", limits.letter_marks, "marcas combinantes");
        before = code_point;
    }
}

}  // namespace summaries
