// A page's bytes into its text (paragraph_text, page_text, the streamed read) under its limits.
#include "bounded_parse.h"
#include "helpers/text.h"
#include "streamed_read.h"
#include "summary_pages_internals.h"
#include "support/cpu_time.h"
#include "support/markup_generator.h"
#include "support/test_site.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using testing_support::repeated;
using testing_support::thread_cpu_seconds;

wxString utf8(const char* text)
{
    return wxString::FromUTF8(text);
}

TEST(paragraph_text, reads_paragraphs_as_a_browser_builds_them)
{
    const struct
    {
        const char* name;
        const char* html;
        const char* text;
    } cases[] = {
        {"all but the last", "<p>A</p><p>B</p><p>C</p>", "A\nB"},
        {"one paragraph", "<p>Só um</p>", ""},
        {"no paragraph", "<div>texto</div>", ""},
        {"white space only", "<p> \u00A0 </p><p>\n</p><p>last</p>", ""},
        {"inline markup runs together", "<p>Um <a href=x>link</a> e <em>ênfase</em>!</p><p>x</p>",
         "Um link e ênfase!"},
        {"inside white space kept", "<p>  a\n  b  </p><p> c </p><p>z</p>", "a\n  b  \n c"},
        {"character references", "<p>&lt;&amp;&gt; &eacute; &#233; &#x80; &nbsp;x</p><p>z</p>",
         "<&> é é € \u00A0x"},
        {"closed by a block element", "<p>a<div>b</div>c</p><p>z</p>", "a"},
        {"stray end tag makes an empty paragraph", "<p>a</p></p><p>b</p><p>z</p>", "a\n\nb"},
        {"script inside a paragraph counts", "<p>a<script>var x=1;</script>b</p><p>z</p>",
         "avar x=1;b"},
        {"template contents are not in the document",
         "<p>a<template><p>t</p>hidden</template>b</p><p>c</p><p>z</p>", "ab\nc"},
        {"nested paragraph in a table keeps outer text",
         "<p>a<table><tr><td><p>b</p></td></tr></table>c</p><p>z</p>", "abc\nb"},
        {"comments dropped", "<p>a<!-- nota -->b</p><p>z</p>", "ab"},
        {"svg paragraph breaks out to html", "<svg><p>s</p></svg><p>t</p><p>z</p>", "s\nt"},
        {"crlf becomes lf", "<p>a\r\nb\rc</p><p>z</p>", "a\nb\nc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summaries::paragraph_text(c.html), utf8(c.text)) << c.name;
}

TEST(paragraph_text, survives_deep_nesting_and_nul_bytes)
{
    std::string deep = "<p>a</p>";
    for (int i = 0; i < 5000; ++i)
        deep += "<div>";
    deep += "<p>fundo</p><p>z</p>";
    EXPECT_EQ(summaries::paragraph_text(deep), "a\nfundo");

    const std::string with_nul("<p>a\0b</p><p>c</p>", 18);
    EXPECT_EQ(summaries::paragraph_text(with_nul), "ab");
}

// A long text node is one allocation of about its length; these lengths cover every
// remainder of the sizes that the parse arena serves from blocks of their own.
TEST(paragraph_text, keeps_long_runs_of_text_whole)
{
    for (std::size_t length = 65536; length < 65536 + 32; length += 4)
        EXPECT_EQ(
            summaries::paragraph_text("<p>" + std::string(length, 'x') + "</p><p>z</p>").size(),
            length);
}

// Each row would run on past its limit if a stopped parse left the limit's signal blocked, and a
// leak of the abandoned parse's memory fails the sanitizer and valgrind runs. The costly rows cost
// seconds, so one that stops within twice its limit stopped at it, however slow the machine.
TEST(paragraph_text, stops_a_costly_parse_at_the_limit_it_passes)
{
    using namespace std::chrono_literals;
    constexpr std::size_t mebibyte = 1024 * 1024;
    const summaries::read_limits short_time{300ms, 512 * mebibyte};
    const char* const over_time = "levou mais de 0,3 s de processamento";
    // Under a memory checker the parse must not run out of time before it runs out of memory.
    const summaries::read_limits little_memory{
        summaries::read_limits{}.cpu_time * testing_support::memory_checker_slowdown(),
        32 * mebibyte};
    std::string distinct_formatting;
    for (int i = 0; i < 1000; ++i)
        distinct_formatting += "<b id=" + std::to_string(i) + ">";
    const struct
    {
        const char* name;
        std::string html;
        summaries::read_limits limits;
        const char* words;
    } costly[] = {
        {"100 000 nested elements", repeated("<div>", 100000) + "<p>a</p><p>b</p>", short_time,
         over_time},
        {"nesting through implied end tags", repeated("<p><div>", 50000), short_time, over_time},
        {"self-closing syntax on html elements", repeated("<div/>", 50000), short_time, over_time},
        {"stray end tags under open elements", repeated("<div></span>", 50000), short_time,
         over_time},

        {"formatting copied into every paragraph",
         "<p>" + distinct_formatting + repeated("<p>x", 1'000'000), little_memory,
         "precisou de mais de 32 MiB de memória"},
    };
    for (const auto& c : costly) {
        const double started = thread_cpu_seconds();
        try {
            summaries::paragraph_text(c.html, c.limits);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& failure) {
            EXPECT_NE(std::string(failure.what()).find(c.words), std::string::npos)
                << c.name << ": " << failure.what();
        }
        EXPECT_LT(thread_cpu_seconds() - started,
                  std::chrono::duration<double>(c.limits.cpu_time).count() *
                      (1 + testing_support::memory_checker_slowdown()))
            << c.name;
    }

    // Pages that one parser or another reads slowly: their text, or the report, within the limit.
    const struct
    {
        const char* name;
        std::string html;
    } maybe_costly[] = {
        {"text after many open elements, with no allocation between characters",
         "<p>" + repeated("<span>", 20000) + "<b>" + std::string(2'000'000, 'x') + "<p>z"},
    };
    for (const auto& c : maybe_costly) {
        const double started = thread_cpu_seconds();
        try {
            EXPECT_EQ(summaries::paragraph_text(c.html, short_time).size(), 2'000'000u) << c.name;
        } catch (const std::runtime_error& failure) {
            EXPECT_NE(std::string(failure.what()).find(over_time), std::string::npos)
                << c.name << ": " << failure.what();
        }
        EXPECT_LT(thread_cpu_seconds() - started,
                  std::chrono::duration<double>(short_time.cpu_time).count() +
                      0.5 * testing_support::memory_checker_slowdown())
            << c.name;
    }

    // Sloppy but ordinary markup keeps its text, however long the page; so do pages deep in
    // elements that cost the parser little. Each costs a tenth of the time limit or less on a
    // busy machine.
    summaries::read_limits ordinary_limits;
    ordinary_limits.cpu_time *= testing_support::memory_checker_slowdown();
    const struct
    {
        const char* name;
        std::string html;
        std::size_t paragraphs;
    } ordinary[] = {
        {"unclosed paragraphs", repeated("<p>x", 50000), 50000},
        {"unclosed list items", "<ul>" + repeated("<li><p>x", 50000) + "</ul>", 50000},
        {"unclosed cells", "<table><tr>" + repeated("<td><p>x", 50000) + "</table>", 50000},
        {"the same formatting reopened", repeated("<p><b>x", 50000), 50000},
        {"closed inline markup", repeated("<p><span><a href=#>x</a></span></p>", 25000), 25000},
        {"deep but sane", repeated("<div>", 300) + repeated("<p>x</p>", 50000), 50000},
        {"50 000 unclosed inline tags", repeated("<span>", 50000) + "<p>x</p><p>x</p>", 2},
        {"20 000 nested tables", repeated("<table><tr><td>", 20000) + "<p>x</p><p>x</p>", 2},
    };
    for (const auto& c : ordinary)
        EXPECT_EQ(summaries::paragraph_text(c.html, ordinary_limits).Freq('x'), c.paragraphs - 1)
            << c.name;
}

// The time limit spans the whole read, not only the parser: a page that lexbor reads in no time
// but whose text takes long to collect, or whose decoding takes long, stops at the limit too.
// How soon it stops is weighed against what the same steps cost on the same machine.
TEST(page_text, counts_every_step_of_the_read_against_the_time_limit)
{
    using namespace std::chrono_literals;
    const summaries::read_limits short_time{20ms};
    const char* const over_time = "levou mais de 0,02 s de processamento";
    const auto cost_of = [](const std::function<void()>& step) {
        const double started = thread_cpu_seconds();
        step();
        return thread_cpu_seconds() - started;
    };
    const auto cost_of_stopped_read = [&](const std::string& body, const char* content_type) {
        return cost_of([&] {
            try {
                summaries::page_text(body, content_type, short_time);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& failure) {
                EXPECT_NE(std::string(failure.what()).find(over_time), std::string::npos)
                    << failure.what();
            }
        });
    };

    // The collection stops within the limit: far sooner than the whole read would end.
    const std::string nested =
        "<!DOCTYPE html>" + repeated("<p><object>", 2000) + std::string(8000, 'a') + "<p>last";
    summaries::read_limits no_hurry;
    no_hurry.cpu_time *= 10 * testing_support::memory_checker_slowdown();
    const double whole_read = cost_of([&] {
        EXPECT_EQ(summaries::page_text(nested, "text/html; charset=utf-8", no_hurry).length(),
                  2000u * (8000 + 5) - 1);
    });
    EXPECT_LT(cost_of_stopped_read(nested, "text/html; charset=utf-8"), whole_read / 4)
        << "16 million characters of nested paragraphs, parsed in 2 ms";

    // Decoding cannot stop halfway: the read stops as soon as it is done.
    const std::string euros = "<p>" + std::string(16 * 1024 * 1024 - 8, '\x80') + "<p>x";
    const double decoding =
        cost_of([&] { summaries::body_as_utf8(euros, "text/html; charset=windows-1252"); });
    EXPECT_LT(cost_of_stopped_read(euros, "text/html; charset=windows-1252"), 2 * decoding)
        << "16 MiB to decode into 48 MiB";
}

// A machine short of memory gives a report in Portuguese that names what was too large, never
// the library's "std::bad_alloc".
TEST(page_text, reports_memory_that_runs_out_in_portuguese)
{
    if (testing_support::memory_checker_slowdown() > 1)
        GTEST_SKIP() << "a memory checker reserves more address space than the limit allows";
    const std::string euros = "<p>" + std::string(16 * 1024 * 1024 - 8, '\x80') + "<p>x";
    const auto read_with_little_memory = [&euros](std::size_t spare_bytes) {
        std::ifstream status("/proc/self/status");
        std::string line;
        std::size_t mapped = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                mapped = std::stoull(line.substr(7)) * 1024;
        const rlimit limit{mapped + spare_bytes, mapped + spare_bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(2);
        try {
            summaries::page_text(euros, "text/html; charset=windows-1252");
        } catch (const std::exception& failure) {
            std::cerr << failure.what() << std::endl;
            std::_Exit(0);
        }
        std::_Exit(1);
    };
    // Enough to decode the page but not to parse it, and too little even to decode it.
    EXPECT_EXIT(read_with_little_memory(120 * 1024 * 1024), ::testing::ExitedWithCode(0),
                "faltou memória para analisar a página de 16 MiB");
    EXPECT_EXIT(read_with_little_memory(16 * 1024 * 1024), ::testing::ExitedWithCode(0),
                "faltou memória para decodificar a página de 16 MiB");
}

// A page's text, or the report that refused it.
std::string text_or_report(const std::function<wxString()>& read)
{
    try {
        return read().utf8_string();
    } catch (const std::runtime_error& failure) {
        return std::string("refused: ") + failure.what();
    }
}

// A search reads all its pages in one arena. Whatever the page before left in it (a tree, a
// parse given up halfway by either limit, blocks of every size), each page must read as it does
// in an arena of its own.
TEST(page_text, reads_each_page_of_a_search_as_a_page_alone)
{
    using namespace std::chrono_literals;
    constexpr std::size_t mebibyte = 1024 * 1024;
    const summaries::read_limits ordinary{
        summaries::read_limits{}.cpu_time * testing_support::memory_checker_slowdown(),
        64 * mebibyte};
    const summaries::read_limits short_time{200ms, 64 * mebibyte};
    struct page
    {
        std::string content_type;
        std::string body;
        summaries::read_limits limits;
    };
    std::vector<page> pages = {
        {"text/html", "<p>a</p><p>b</p><p>c</p>", ordinary},
        {"text/html", "<p>" + std::string(300'000, 'x') + "</p><p>z</p>", ordinary},
        {"text/html", repeated("<p>x", 60'000), ordinary},
        {"text/html", repeated("<div>", 100'000) + "<p>a</p><p>b</p>", short_time},
        {"text/html", "<p>\x01\x7F \xEF\xB7\x90</p><p>z</p>", ordinary},
        {"text/html", repeated("<p><b>x", 200'000), {ordinary.cpu_time, 4 * mebibyte}},
        {"text/html", "", ordinary},
    };
    testing_support::markup_generator generator(20261215);
    for (int i = 0; i < 100; ++i) {
        const testing_support::generated_page generated = generator.next_page();
        pages.push_back({generated.content_type, testing_support::body_of(generated), ordinary});
    }
    std::vector<std::string> alone;
    for (const page& p : pages)
        alone.push_back(
            text_or_report([&] { return summaries::page_text(p.body, p.content_type, p.limits); }));

    summaries::parse_arena search_memory;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const page& p = pages[i];
            EXPECT_EQ(text_or_report([&] {
                          return summaries::page_text(p.body, p.content_type, p.limits,
                                                      search_memory);
                      }),
                      alone[i])
                << "page " << i << ", round " << round;
            EXPECT_EQ(search_memory.held_bytes(), 0u) << "page " << i;
            EXPECT_LE(search_memory.kept_bytes(), summaries::parse_arena::kept_bytes_limit);
        }
    }
}

// What a streamed read gives for a body fed in pieces of the given sizes, in turn; the last size
// repeats. `final_type` is the Content-Type known at the end.
std::string streamed_text(const std::string& body, const std::string& content_type,
                          const std::string& final_type, const summaries::read_limits& limits,
                          summaries::parse_arena& memory, const std::vector<std::size_t>& sizes)
{
    return text_or_report([&] {
        summaries::streamed_read read(content_type, limits, memory);
        std::size_t at = 0;
        for (std::size_t i = 0; at < body.size(); ++i) {
            const std::size_t size =
                std::min(sizes[std::min(i, sizes.size() - 1)], body.size() - at);
            at += size;
            read.feed(std::string_view(body).substr(at - size, size), at);
        }
        return read.finish(body, final_type);
    });
}

// The read that follows a body as it arrives gives what the whole body read at once gives, for
// bodies whose pieces end anywhere: inside a character, a reference, a tag, a CR LF, before the
// <meta> that names the encoding, or in a guess of UTF-8 that proves wrong after 1024 bytes.
TEST(streamed_read, gives_the_text_of_the_whole_body_however_it_is_cut)
{
    using namespace std::chrono_literals;
    constexpr std::size_t mebibyte = 1024 * 1024;
    const summaries::read_limits ordinary{
        summaries::read_limits{}.cpu_time * testing_support::memory_checker_slowdown(),
        64 * mebibyte};
    const std::string valid_utf8 = repeated("<p>S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80</p>", 80);
    const std::string long_utf8 = repeated(valid_utf8, 13);
    struct page
    {
        const char* name;
        std::string content_type;
        std::string body;
        summaries::read_limits limits;
        std::string final_type;  // the Content-Type known at the end, when not the first
    };
    std::vector<page> pages = {
        {"characters of every length", "text/html", valid_utf8 + "<p>z</p>", ordinary, ""},
        {"references, tags, comments and CR LF", "text/html",
         "<p>a&amp;b&#x41;&#66;&eacute;&notin;&notit; c\r\nd\r\re</p><!-- x --><p>y<scr"
         "ipt>a</script>z</p><p>\0<![CDATA[q]]></p><p>w",
         ordinary, ""},
        {"a <meta> charset after the first pieces", "text/html",
         "<html><head><title>t</title><meta charset=windows-1252></head><p>S\xE3o \x80</p><p>z",
         ordinary, ""},
        {"UTF-8 for 1024 bytes and more, then windows-1252", "text/html",
         valid_utf8 + "<p>S\xE3o \x80</p><p>z</p>", ordinary, ""},
        {"ASCII for 1024 bytes, then windows-1252", "",
         repeated("<p>abc</p>", 150) + "<p>S\xE3o</p><p>z</p>", ordinary, ""},
        {"malformed UTF-8 named as UTF-8", "text/html; charset=utf-8",
         "<p>a\xFF\xC3z\xE2\x82</p><p>\xF0\x9F</p><p>z", ordinary, ""},
        {"UTF-16 with its byte-order mark", "text/html",
         std::string("\xFF\xFE<\0p\0>\0\xE3\0\x3D\xD8\x00\xDE<\0p\0>\0z\0", 22), ordinary, ""},
        {"Shift_JIS", "text/html; charset=shift_jis", "<p>\x82\xA0\x93\xFA</p><p>z</p>", ordinary,
         ""},
        {"another Content-Type at the end", "text/html", "<p>S\xC3\xA3o</p><p>z</p>", ordinary,
         "text/html; charset=windows-1252"},
        {"an empty body", "text/html", "", ordinary, ""},
        {"formatting copied into every paragraph",
         "text/html",
         repeated("<p><b>x", 200'000),
         {ordinary.cpu_time, 4 * mebibyte},
         ""},
        // Pieces larger than what is decoded at a time, cut again inside a character.
        {"long UTF-8 in large pieces", "text/html; charset=utf-8", "<p>abcdefgh" + long_utf8,
         ordinary, ""},
        {"long windows-1252 named by a <meta>", "text/html",
         "<meta charset=windows-1252>" + repeated("<p>S\xE3o \x80</p>", 3000), ordinary, ""},
        {"UTF-8 for 20 KiB, then windows-1252", "text/html",
         long_utf8 + "<p>S\xE3o \x80</p><p>z</p>", ordinary, ""},
    };
    std::vector<std::vector<std::size_t>> cuts = {
        {1}, {2}, {3}, {5, 7}, {1000, 1}, {4096}, {16 * 1024}, {40'000}, {16'385, 16'383}};
    std::mt19937 random(20261216);
    for (int i = 0; i < 4; ++i) {
        std::vector<std::size_t> sizes;
        for (int j = 0; j < 200; ++j)
            sizes.push_back(std::uniform_int_distribution<std::size_t>(1, 64)(random));
        cuts.push_back(sizes);
    }
    summaries::parse_arena search_memory;
    for (const page& p : pages) {
        const std::string final_type = p.final_type.empty() ? p.content_type : p.final_type;
        const std::string whole =
            text_or_report([&] { return summaries::page_text(p.body, final_type, p.limits); });
        for (const auto& sizes : cuts) {
            if (p.body.size() / sizes.front() > 100'000)
                continue;  // a byte at a time for a page of megabytes proves nothing more
            EXPECT_EQ(
                streamed_text(p.body, p.content_type, final_type, p.limits, search_memory, sizes),
                whole)
                << p.name << ", pieces of " << sizes.front() << " bytes first";
            EXPECT_EQ(search_memory.held_bytes(), 0u) << p.name;
        }
    }
}

// The time of a read counts over all its pieces: each piece of this page costs far less than the
// budget, all of them together far more.
TEST(streamed_read, counts_its_time_over_every_piece)
{
    using namespace std::chrono_literals;
    const std::string body = repeated("<p>paragraph", 400'000);
    summaries::parse_arena memory;
    const std::string text = streamed_text(body, "text/html", "text/html", {10ms}, memory, {4096});
    EXPECT_NE(text.find("levou mais de 0,01 s de processamento"), std::string::npos) << text;
}

TEST(page_text, decodes_the_body_the_way_browsers_pick_its_encoding)
{
    // 0x81 is one of the five bytes windows-1252 leaves as C1 controls; the text keeps U+0081.
    const std::string latin1_page = "<p>S\xE3o \x80 \x81</p><p>z</p>";
    const std::string utf8_page = "<p>S\xC3\xA3o</p><p>z</p>";
    const struct
    {
        const char* name;
        std::string body;
        const char* content_type;
        const char* text;
    } cases[] = {
        {"header charset", latin1_page, "text/html; charset=ISO-8859-1", "São € \u0081"},
        {"quoted header charset", latin1_page, "text/html;charset=\"windows-1252\"",
         "São € \u0081"},
        {"no declaration, invalid utf-8", latin1_page, "text/html", "São € \u0081"},
        {"no declaration, valid utf-8", utf8_page, "", "São"},
        {"meta charset", "<meta charset=latin1>" + latin1_page, "text/html", "São € \u0081"},
        {"meta http-equiv",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">" +
             latin1_page,
         nullptr, "São € \u0081"},
        {"meta content without http-equiv ignored",
         "<meta content=\"text/html; charset=iso-8859-1\">" + utf8_page, nullptr, "São"},
        {"header wins over meta", "<meta charset=iso-8859-1>" + utf8_page,
         "text/html; charset=utf-8", "São"},
        {"meta beyond 1024 bytes ignored",
         std::string(1100, ' ') + "<meta charset=iso-8859-1>" + utf8_page, nullptr, "São"},
        {"meta inside a comment ignored", "<!-- <meta charset=iso-8859-1> -->" + utf8_page, nullptr,
         "São"},
        {"utf-8 bom wins over header", "\xEF\xBB\xBF" + utf8_page, "text/html; charset=latin1",
         "São"},
        {"utf-16le bom", std::string("\xFF\xFE<\0p\0>\0\xE3\0<\0p\0>\0z\0", 18), "text/html", "ã"},
        {"declared utf-8 but malformed", "<p>a\xFF\xC3z</p><p>z</p>", "text/html; charset=utf-8",
         "a\uFFFD\uFFFDz"},
        {"unknown label ignored", utf8_page, "text/html; charset=x-nonsense", "São"},
        {"iso-8859-15", "<p>\xA4</p><p>z</p>", "text/html; charset=ISO-8859-15", "€"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summaries::page_text(c.body, c.content_type ? c.content_type : ""), utf8(c.text))
            << c.name;
}

}  // namespace
