// page-instructions MODE PAGE...: reads the pages once each the way MODE says, for callgrind to
// count the instructions, and prints the page faults that the reads took. Neither count changes
// with the machine's load, so they compare the page's read against lexbor's own parse where
// timings on a shared machine cannot.
// Modes: files (reading the files alone, to subtract), lexbor (lexbor's plain parse of the whole
// page with malloc, the document destroyed), bounded_parse (the parse under its budget, in one
// arena for all pages), page_text (the whole body read at once, in one arena for all pages),
// page_text_new_arena (each page in an arena of its own), and streamed_read (the read as a search
// runs it, following the body as it arrives, in one arena for all pages). Its pieces are 16 KiB of
// the decompressed body: one of libcurl's writes carries at most 16 KiB before decompression, so
// a search's pieces are as large or larger, and fewer.
#include "bounded_parse.h"
#include "streamed_read.h"
#include "summary_pages_internals.h"

#include <lexbor/html/html.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string read_file(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error(std::string("cannot open ") + path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

long minor_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

constexpr std::string_view content_type = "text/html; charset=UTF-8";

// What each mode does with one page; the result keeps the work from being optimised away.
std::map<std::string, std::function<std::size_t(const std::string&)>> modes()
{
    static const summaries::read_limits limits = summaries::builtin_site().read;
    static summaries::parse_arena search_memory;
    return {
        {"files", [](const std::string& page) { return page.size(); }},
        {"lexbor",
         [](const std::string& page) {
             lxb_html_document_t* document = lxb_html_document_create();
             lxb_html_document_parse(document, reinterpret_cast<const lxb_char_t*>(page.data()),
                                     page.size());
             const std::size_t children = lxb_dom_interface_node(document)->last_child != nullptr;
             lxb_html_document_destroy(document);
             return children;
         }},
        {"bounded_parse",
         [](const std::string& page) {
             const summaries::read_budget budget(limits);
             const summaries::bounded_parse parse(page, budget, search_memory);
             return std::size_t{parse.document()->last_child != nullptr};
         }},
        {"page_text",
         [](const std::string& page) {
             return summaries::page_text(page, content_type, limits, search_memory).length();
         }},
        {"page_text_new_arena",
         [](const std::string& page) {
             return summaries::page_text(page, content_type, limits).length();
         }},
        {"streamed_read",
         [](const std::string& page) {
             constexpr std::size_t piece_bytes = 16 * 1024;
             summaries::streamed_read read(content_type, limits, search_memory);
             for (std::size_t at = 0; at < page.size(); at += piece_bytes) {
                 const std::string_view piece = std::string_view(page).substr(at, piece_bytes);
                 read.feed(piece, at + piece.size());
             }
             return read.finish(page, content_type).length();
         }},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const auto all = modes();
        const auto mode = argc > 1 ? all.find(argv[1]) : all.end();
        if (mode == all.end()) {
            std::fprintf(stderr, "uso: page-instructions MODO PÁGINA...\n");
            return 2;
        }
        std::vector<std::string> pages;
        for (int i = 2; i < argc; ++i)
            pages.push_back(read_file(argv[i]));
        const long faults_before = minor_faults();
        std::size_t total = 0;
        for (const std::string& page : pages)
            total += mode->second(page);
        std::printf("page faults %ld (result %zu)\n", minor_faults() - faults_before, total);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "erro: %s\n", failure.what());
        return 1;
    }
}
