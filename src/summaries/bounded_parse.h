// gumbo's parse of one page under a budget of CPU time and memory.
#pragma once

#include "summary_pages.h"

#include <gumbo.h>

#include <cstddef>
#include <string_view>

namespace summaries {

// All of one parse's memory. gumbo makes thousands of small allocations and frees them all at
// the end; handing out slices of large blocks and dropping the blocks at once is faster than
// malloc, spares the walk over the tree that gumbo_destroy_output makes, and lets a parse that
// is abandoned halfway leave nothing behind.
class parse_arena
{
public:
    explicit parse_arena(std::size_t max_bytes) : max_bytes(max_bytes) {}
    ~parse_arena();
    parse_arena(const parse_arena&) = delete;
    parse_arena& operator=(const parse_arena&) = delete;

    // A slice of at least `size` bytes, aligned for any type; null once the blocks would pass
    // max_bytes or the system has no more memory. Never throws.
    void* take(std::size_t size) noexcept;

private:
    // Blocks are chained through their first bytes, so taking one never allocates anything else.
    struct block_header
    {
        block_header* previous;
    };
    std::byte* new_block(std::size_t usable_bytes) noexcept;

    std::size_t max_bytes;
    std::size_t held_bytes = 0;
    block_header* newest = nullptr;   // the chain of every block, large ones included
    std::byte* free_slice = nullptr;  // the rest of the current small-slice block
    std::size_t free_bytes = 0;
};

// The document gumbo builds from a page, or a std::runtime_error that names the limit the parse
// went past. The tree lives as long as this object and the html it points into.
class bounded_parse
{
public:
    bounded_parse(std::string_view utf8_html, const parse_limits& limits);
    bounded_parse(const bounded_parse&) = delete;
    bounded_parse& operator=(const bounded_parse&) = delete;

    const GumboNode* document() const { return output->document; }

private:
    parse_arena arena;
    const GumboOutput* output = nullptr;
};

}  // namespace summaries
