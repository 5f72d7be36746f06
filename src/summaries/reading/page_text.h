// One page's whole read, from its body's bytes to its text, as page_text and a streamed read that
// must start again both run it.
#pragma once

#include "parse_arena.h"
#include "read_budget.h"
#include "text.h"

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace summaries {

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

// The whole body decoded and read, on a budget that is counting.
wxString read_whole_body(std::string_view body, std::string_view content_type,
                         const read_budget& budget, parse_arena& memory);

}  // namespace summaries
