// The per-page steps that run after the bytes arrive, timed on a realistic summary page.
#include "summary_pages_internals.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <wx/strconv.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string& sample_page()
{
    static const std::string page = [] {
        const char* path = std::getenv("NOVELA_SAMPLE_PAGE");
        std::ifstream file(path ? path : SAMPLE_PAGE, std::ios::binary);
        if (!file)
            throw std::runtime_error(std::string("cannot open ") + (path ? path : SAMPLE_PAGE));
        return std::string(std::istreambuf_iterator<char>(file), {});
    }();
    return page;
}

// The same page as a Latin-1 site would send it: every character fits windows-1252.
const std::string& sample_page_1252()
{
    static const std::string page = [] {
        const wxString text = wxString::FromUTF8(sample_page());
        const wxScopedCharBuffer bytes = text.mb_str(wxCSConv("windows-1252"));
        if (!bytes.data() || bytes.length() == 0)
            throw std::runtime_error("the sample page does not fit windows-1252");
        return std::string(bytes.data(), bytes.length());
    }();
    return page;
}

void page_text(benchmark::State& state)
{
    const std::string& page = sample_page();
    for (auto _ : state)
        benchmark::DoNotOptimize(summaries::page_text(page, "text/html; charset=UTF-8"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(page_text)->Unit(benchmark::kMillisecond);

void paragraph_text(benchmark::State& state)
{
    const std::string& page = sample_page();
    for (auto _ : state)
        benchmark::DoNotOptimize(summaries::paragraph_text(page));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(paragraph_text)->Unit(benchmark::kMillisecond);

// gumbo alone, to tell its own cost from the tree walk and the conversions around it.
void gumbo_parse_malloc(benchmark::State& state)
{
    const std::string& page = sample_page();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
        benchmark::DoNotOptimize(output);
        gumbo_destroy_output(&options, output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(gumbo_parse_malloc)->Unit(benchmark::kMillisecond);

// A bump arena kept for a whole search and rewound after each page's walk: what gumbo's
// allocator hooks could save over malloc, which its many small nodes and buffers keep busy.
class arena
{
public:
    static void* allocate(void* self, std::size_t size)
    {
        return static_cast<arena*>(self)->take((size + 15) & ~std::size_t{15});
    }
    static void release(void*, void*) {}
    void rewind()
    {
        current = 0;
        used = 0;
    }

private:
    static constexpr std::size_t block_size = 1 << 20;

    void* take(std::size_t size)
    {
        if (size > block_size) {
            oversized.emplace_back(new char[size]);
            return oversized.back().get();
        }
        if (current == blocks.size() || used + size > block_size) {
            if (current < blocks.size() && used > 0)
                ++current;
            if (current == blocks.size())
                blocks.emplace_back(new char[block_size]);
            used = 0;
        }
        void* block = blocks[current].get() + used;
        used += size;
        return block;
    }

    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<std::unique_ptr<char[]>> oversized;  // kept until the arena goes
    std::size_t current = 0;
    std::size_t used = 0;
};

void gumbo_parse_arena(benchmark::State& state)
{
    const std::string& page = sample_page();
    arena memory;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.allocator = &arena::allocate;
    options.deallocator = &arena::release;
    options.userdata = &memory;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gumbo_parse_with_options(&options, page.data(), page.size()));
        memory.rewind();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(gumbo_parse_arena)->Unit(benchmark::kMillisecond);

void decode_utf8_declared(benchmark::State& state)
{
    const std::string& page = sample_page();
    for (auto _ : state)
        benchmark::DoNotOptimize(summaries::body_as_utf8(page, "text/html; charset=UTF-8"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(decode_utf8_declared);

// No header charset: the <meta> prescan and the UTF-8 check decide.
void decode_utf8_sniffed(benchmark::State& state)
{
    const std::string& page = sample_page();
    for (auto _ : state)
        benchmark::DoNotOptimize(summaries::body_as_utf8(page, "text/html"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(decode_utf8_sniffed);

void decode_windows_1252(benchmark::State& state)
{
    const std::string& page = sample_page_1252();
    for (auto _ : state)
        benchmark::DoNotOptimize(summaries::body_as_utf8(page, "text/html; charset=ISO-8859-1"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(decode_windows_1252);

void page_address(benchmark::State& state)
{
    const wxString query = summaries::query_from_title(wxString::FromUTF8("Coração de Pedra"));
    std::int64_t page_number = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            summaries::page_address(summaries::site_base_url, query, ++page_number % 40 + 1));
}
BENCHMARK(page_address);

}  // namespace

BENCHMARK_MAIN();
