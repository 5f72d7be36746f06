// The per-page steps that run after the bytes arrive, timed on a realistic summary page.
#include "bounded_parse.h"
#include "summary_pages_internals.h"

#include <benchmark/benchmark.h>
#include <lexbor/html/html.h>
#include <wx/strconv.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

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

// What a search does with each page's bytes: decoding, repairs, the parse under its budget in
// the arena the search keeps, the walk over the tree and the conversion to the window's string.
void page_text(benchmark::State& state)
{
    const std::string& page = sample_page();
    const summaries::read_limits limits = summaries::builtin_site().read;
    summaries::parse_arena memory;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            summaries::page_text(page, "text/html; charset=UTF-8", limits, memory));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(page_text)->Unit(benchmark::kMillisecond);

void paragraph_text(benchmark::State& state)
{
    const std::string& page = sample_page();
    const summaries::read_limits limits = summaries::builtin_site().read;
    summaries::parse_arena memory;
    for (auto _ : state)
        benchmark::DoNotOptimize(summaries::paragraph_text(page, limits, memory));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(paragraph_text)->Unit(benchmark::kMillisecond);

// The parse alone as the program runs it: the budget's timer, lexbor and the arena it allocates
// from, the tree given back at the end.
void bounded_parse(benchmark::State& state)
{
    const std::string& page = sample_page();
    const summaries::read_limits limits = summaries::builtin_site().read;
    summaries::parse_arena memory;
    for (auto _ : state) {
        const summaries::read_budget budget(limits);
        const summaries::bounded_parse parse(page, budget, memory);
        benchmark::DoNotOptimize(parse.document());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(bounded_parse)->Unit(benchmark::kMillisecond);

// The first page of a search, whose arena starts with no blocks.
void bounded_parse_new_arena(benchmark::State& state)
{
    const std::string& page = sample_page();
    const summaries::read_limits limits = summaries::builtin_site().read;
    for (auto _ : state) {
        summaries::parse_arena memory;
        const summaries::read_budget budget(limits);
        const summaries::bounded_parse parse(page, budget, memory);
        benchmark::DoNotOptimize(parse.document());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(bounded_parse_new_arena)->Unit(benchmark::kMillisecond);

// The floor: lexbor's own parse of the whole page with malloc, the document destroyed.
void lexbor_parse_malloc(benchmark::State& state)
{
    const std::string& page = sample_page();
    for (auto _ : state) {
        lxb_html_document_t* document = lxb_html_document_create();
        lxb_html_document_parse(document, reinterpret_cast<const lxb_char_t*>(page.data()),
                                page.size());
        benchmark::DoNotOptimize(document);
        lxb_html_document_destroy(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(lexbor_parse_malloc)->Unit(benchmark::kMillisecond);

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
    const wxString query = wxString::FromUTF8("Coração de Pedra");
    std::int64_t page_number = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            summaries::page_address(summaries::site_base_url, query, ++page_number % 40 + 1));
}
BENCHMARK(page_address);

}  // namespace

BENCHMARK_MAIN();
