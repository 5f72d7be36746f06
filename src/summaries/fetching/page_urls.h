// The addresses in a page's answer, read as URLs: whether the one the redirects ended at still
// names the page, and where the site keeps a title's pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace summaries {

// True when the path of the address the redirects ended at still names the page: its last
// segment, a trailing slash ignored, is the page number once both are compared as URLs compare
// segments. The site sends a page number it does not have to its first page.
bool names_page(const std::string& final_url, std::int64_t page_number);

// Where a site keeps the pages of a title: page 1 at `url`, page n at `url` + "/" + n, each with a
// final slash when `slash`.
struct page_base
{
    std::string url;
    bool slash = false;

    std::string address_of(std::int64_t page_number) const;
};

// The base whose page `page_number` is at `final_url`, the address the redirects of `requested`
// ended at: on the same scheme, host and port, with no query, fragment or credentials, and a
// path made of more than the site's root, "/", the page number (segments compared as URLs
// compare them) and maybe a final slash. Nothing for any other address.
std::optional<page_base> page_base_of(const std::string& requested, const std::string& final_url,
                                      std::int64_t page_number);

// A path with RFC 3986's normalisations that keep it the same resource: percent-encoded unreserved
// characters decoded, the hexadecimal digits of the other percent-encodings in upper case.
std::string normalized_path(std::string_view path);

}  // namespace summaries
