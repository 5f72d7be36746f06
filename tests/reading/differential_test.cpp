// The program's paragraph text against an independent HTML parser's (parse5, through
// tests/oracle/paragraphs.js) on pages of messy markup from a seeded generator, and on the pages
// where the two once disagreed.
//
//   differential_tests                          the fixed seed, a few hundred pages
//   differential_tests --seed=random --pages=10000   hunting for new deviations
//
// A deviation is printed cut down to the pieces of the page that cause it, as a row ready for
// the table of fixed cases below.
#include "summary_pages_internals.h"
#include "support/expected_text.h"
#include "support/markup_generator.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;
using testing_support::generated_page;

struct run_options
{
    std::uint64_t seed = 20261215;
    int pages = 300;
};
run_options options;

struct page_bytes
{
    std::string content_type;
    std::string body;
};

using paragraphs = std::vector<std::string>;

// The oracle as one node process for the whole run, fed batches of pages through a pipe.
class oracle
{
public:
    oracle()
    {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0)
            throw std::runtime_error("cannot make pipes for the oracle");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        setenv("NODE_PATH", "/usr/share/nodejs", 1);  // where Debian puts node modules
        char node[] = ORACLE_NODE;
        char script[] = ORACLE_SCRIPT;
        char encoding_data[] = ENCODING_DATA_DIR;
        char* argv[] = {node, script, encoding_data, nullptr};
        const int failed = posix_spawn(&pid_, node, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        to_child_ = to_child[1];
        from_child_ = from_child[0];
        if (failed)
            throw std::runtime_error("cannot start " ORACLE_NODE " " ORACLE_SCRIPT);
    }
    oracle(const oracle&) = delete;
    oracle& operator=(const oracle&) = delete;
    ~oracle()
    {
        close(to_child_);
        close(from_child_);
        waitpid(pid_, nullptr, 0);
    }

    std::vector<paragraphs> read(const std::vector<page_bytes>& pages)
    {
        std::string batch = std::to_string(pages.size()) + '\n';
        for (const page_bytes& page : pages)
            batch += std::to_string(page.content_type.size()) + '\n' + page.content_type +
                     std::to_string(page.body.size()) + '\n' + page.body;
        for (std::size_t written = 0; written < batch.size();) {
            const ssize_t n = write(to_child_, batch.data() + written, batch.size() - written);
            if (n <= 0)
                throw std::runtime_error("the oracle stopped reading");
            written += static_cast<std::size_t>(n);
        }
        std::vector<paragraphs> answers(pages.size());
        for (paragraphs& answer : answers)
            for (std::size_t count = number(); count > 0; --count)
                answer.push_back(bytes(number()));
        return answers;
    }

private:
    pid_t pid_ = 0;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffered_;

    void fill(std::size_t at_least)
    {
        char chunk[65536];
        while (buffered_.size() < at_least) {
            const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
            if (n <= 0)
                throw std::runtime_error("the oracle stopped answering");
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::size_t number()
    {
        std::size_t newline;
        while ((newline = buffered_.find('\n')) == std::string::npos)
            fill(buffered_.size() + 1);
        const std::size_t value = std::stoul(buffered_.substr(0, newline));
        buffered_.erase(0, newline + 1);
        return value;
    }
    std::string bytes(std::size_t length)
    {
        fill(length);
        std::string value = buffered_.substr(0, length);
        buffered_.erase(0, length);
        return value;
    }
};

std::vector<paragraphs> oracle_paragraphs(const std::vector<page_bytes>& pages)
{
    static oracle shared;
    return shared.read(pages);
}

std::string program_text(const page_bytes& page)
{
    try {
        return summaries::page_text(page.body, page.content_type).utf8_string();
    } catch (const std::exception& failure) {
        return std::string("(refused: ") + failure.what() + ")";
    }
}

page_bytes bytes_of(const generated_page& page, const std::vector<bool>* keep = nullptr)
{
    return {page.content_type, testing_support::body_of(page, keep)};
}

// Which of the pages the program reads differently from the oracle.
std::vector<bool> disagreements(const std::vector<page_bytes>& pages)
{
    const std::vector<paragraphs> expected = oracle_paragraphs(pages);
    std::vector<bool> differs(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i)
        differs[i] = program_text(pages[i]) != testing_support::paragraph_text_from(expected[i]);
    return differs;
}

// The page with as few pieces as still disagree: runs of kept pieces are dropped, halving the
// run length whenever no run can go; the candidates of a round are read in one batch.
std::vector<bool> smallest_disagreeing(const generated_page& page)
{
    std::vector<bool> keep(page.pieces.size(), true);
    auto kept = [&] {
        std::vector<std::size_t> indices;
        for (std::size_t i = 0; i < keep.size(); ++i)
            if (keep[i])
                indices.push_back(i);
        return indices;
    };
    for (std::size_t run = std::max<std::size_t>(kept().size() / 2, 1); run > 0;) {
        const std::vector<std::size_t> indices = kept();
        std::vector<std::vector<bool>> removals;
        std::vector<page_bytes> candidates;
        for (std::size_t start = 0; start < indices.size(); start += run) {
            std::vector<bool> without = keep;
            for (std::size_t k = start; k < std::min(start + run, indices.size()); ++k)
                without[indices[k]] = false;
            candidates.push_back(bytes_of(page, &without));
            removals.push_back(std::move(without));
        }
        const std::vector<bool> differs = disagreements(candidates);
        const auto first = std::find(differs.begin(), differs.end(), true);
        if (first != differs.end())
            keep = removals[static_cast<std::size_t>(first - differs.begin())];
        else
            run /= 2;
    }
    return keep;
}

// C++ source for the bytes: printable ASCII as itself, everything else escaped.
std::string as_literal(std::string_view bytes)
{
    std::string out = "\"";
    bool after_escape = false;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (after_escape && std::isxdigit(byte))
            out += "\" \"";  // a hex digit would continue the escape
        after_escape = false;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
            after_escape = true;
        } else {
            out += c;
        }
    }
    return out + "\"sv";
}

void report_deviation(const generated_page& page, std::size_t index)
{
    const std::vector<bool> keep = smallest_disagreeing(page);
    const page_bytes smallest = bytes_of(page, &keep);
    const paragraphs expected = oracle_paragraphs({smallest})[0];
    ADD_FAILURE() << "page " << index << " of seed " << options.seed
                  << " reads differently; cut down to:\n    {" << as_literal(smallest.content_type)
                  << ",\n     " << as_literal(smallest.body)
                  << "},\n  oracle:  " << as_literal(testing_support::paragraph_text_from(expected))
                  << "\n  program: " << as_literal(program_text(smallest));
}

TEST(differential, generated_pages_read_as_the_oracle_reads_them)
{
    testing_support::markup_generator generator(options.seed);
    std::vector<generated_page> pages;
    std::vector<page_bytes> bytes;
    for (int i = 0; i < options.pages; ++i) {
        pages.push_back(generator.next_page());
        bytes.push_back(bytes_of(pages.back()));
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<bool> differs = disagreements(bytes);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    int deviations = 0;
    int with_text = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        with_text += !program_text(bytes[i]).empty();
        if (differs[i] && ++deviations <= 10)
            report_deviation(pages[i], i);
    }
    std::cout << "differential: seed " << options.seed << ", " << pages.size() << " pages ("
              << with_text << " with paragraph text), " << deviations << " read differently, "
              << took.count() << " s\n";
}

// Pages on which the program and the oracle once disagreed: content type and body.
const struct
{
    std::string_view content_type;
    std::string_view body;
} fixed_cases[] = {
    // Control characters and noncharacters, which gumbo turned into U+FFFD.
    {""sv, "<p>n\xC3\xA3o a  b\x0B\xE6\x97\xA5<p\n>"sv},
    {"text/html; charset="sv, "<p\n>\x0B <p>"sv},
    {""sv, "<p align=center>\xC2\x85 \xC3\x9F \x0E <p align=center>"sv},
    {""sv, "<p align=center>&#x9F; &#233; \x1F n&#227;o <b><p><i>"sv},
    {""sv, "<P class=x>cora\x8D\x8Bo <P class=x>"sv},  // windows-1252: 0x8D is U+008D
    // A public identifier that only a prefix rule puts in quirks mode, where <table> stays
    // inside the open <p>.
    {""sv,
     "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><p>a<table><tr><td>b"
     "</table><p>"sv},
    // Bytes where glibc's iconv once decoded differently from the Encoding standard.
    {"text/html; charset=windows-1250"sv, "<p>\x81<p>"sv},
    {"text/html; charset=big5"sv, "<p>\xA3\xE1<p>"sv},
    // Where gumbo, the parser before lexbor, read otherwise than the standard.
    {""sv, "<p>a<noscript><p>b</p></noscript><p>"sv},
    {""sv, "<p>a<isindex>b<p>"sv},
    {""sv, "<p>a<svg><desc><x-g><x-path></x-g></svg><div>b</div><p>"sv},
    {""sv, "<math></p><template><p>a</p><p>"sv},
    {""sv, "<object><svg><desc><p>a</object></p>"sv},
    {""sv, "<b><main></b><p>x</main></p>"sv},
    {""sv, "<p>a<TABLE>&#x0D;b</TABLE>c<p>"sv},
    {""sv, "<p>a<object><p\n><marquee></object><mi>b<p>c<p>"sv},
    {""sv, "<p><object><applet></object><p>a<p>b</applet><p>"sv},
    // Spaces around '=' hide a Content-Type charset from the MIME type parser.
    {"TEXT/HTML ; Charset = utf-16be"sv,
     "\x00<\x00m\x00i\x00>\x00<\x00p\x00>\x00"
     "e\x00m\x00<\x00/\x00p\x00>\x00<\x00p\x00>"sv},
};

TEST(differential, pages_that_once_disagreed_now_agree)
{
    std::vector<page_bytes> pages;
    for (const auto& c : fixed_cases)
        pages.push_back({std::string(c.content_type), std::string(c.body)});
    const std::vector<paragraphs> expected = oracle_paragraphs(pages);
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(program_text(pages[i]), testing_support::paragraph_text_from(expected[i]))
            << "case " << i << ": " << as_literal(pages[i].body);
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);  // a dead oracle is reported, not fatal
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seed=random") {
            options.seed = std::random_device{}() * 0x100000000ull + std::random_device{}();
        } else if (argument.starts_with("--seed=")) {
            options.seed = std::stoull(argument.substr(7));
        } else if (argument.starts_with("--pages=")) {
            options.pages = std::stoi(argument.substr(8));
        } else {
            std::cerr << "unknown argument " << argument << "; use --seed=N|random and --pages=N\n";
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
