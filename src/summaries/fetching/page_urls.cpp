// The addresses in a page's answer, parsed the way libcurl parses the Location it follows.
#include "page_urls.h"

#include "text.h"

#include <curl/curl.h>

#include <memory>

namespace summaries {

namespace {

using url_handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using curl_string = std::unique_ptr<char, decltype(&curl_free)>;

// An absolute URL, or a reference resolved against one, parsed the way libcurl parses the
// Location it follows; null when it does not parse.
url_handle parsed_url(const std::string& url, const std::string& reference = "")
{
    url_handle parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return url_handle(nullptr, &curl_url_cleanup);
    if (!reference.empty() && curl_url_set(parsed.get(), CURLUPART_URL, reference.c_str(),
                                           CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return url_handle(nullptr, &curl_url_cleanup);
    return parsed;
}

// One part of a parsed URL; nullopt when the URL lacks it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return std::nullopt;
    const curl_string owned(text, &curl_free);
    return std::string(text);
}

std::optional<std::string> normalized_path_of(CURLU* url)
{
    const std::optional<std::string> path = url_part(url, CURLUPART_PATH);
    return path ? std::optional(normalized_path(*path)) : std::nullopt;
}

bool same_host(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    return a && b && a->size() == b->size() && ascii::starts_with_ignoring_case(*a, *b);
}

bool is_unreserved(char c)
{
    return ascii::is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

}  // namespace

std::string normalized_path(std::string_view path)
{
    std::string normal;
    normal.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const int high =
            i + 2 < path.size() && path[i] == '%' ? percent::hex_value(path[i + 1]) : -1;
        const int low = high >= 0 ? percent::hex_value(path[i + 2]) : -1;
        if (low < 0) {
            normal += path[i];
            continue;
        }
        const auto decoded = static_cast<char>(high * 16 + low);
        if (is_unreserved(decoded)) {
            normal += decoded;
        } else {
            percent::append_escape(normal, static_cast<unsigned char>(decoded),
                                   percent::letters::upper_case);
        }
        i += 2;
    }
    return normal;
}

bool names_page(const std::string& final_url, std::int64_t page_number)
{
    const url_handle parsed = parsed_url(final_url);
    const std::optional<std::string> path =
        parsed ? normalized_path_of(parsed.get()) : std::nullopt;
    if (!path)
        return false;
    std::string_view segments = *path;
    if (segments.ends_with('/'))
        segments.remove_suffix(1);
    return segments.substr(segments.rfind('/') + 1) == std::to_string(page_number);
}

std::optional<page_base> page_base_of(const std::string& requested, const std::string& final_url,
                                      std::int64_t page_number)
{
    const url_handle target = parsed_url(final_url);
    const url_handle built = parsed_url(requested);
    if (!target || !built)
        return std::nullopt;
    for (const CURLUPart absent : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                   CURLUPART_QUERY, CURLUPART_FRAGMENT})
        if (url_part(target.get(), absent))
            return std::nullopt;
    if (url_part(target.get(), CURLUPART_SCHEME) != url_part(built.get(), CURLUPART_SCHEME) ||
        !same_host(url_part(target.get(), CURLUPART_HOST), url_part(built.get(), CURLUPART_HOST)) ||
        url_part(target.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) !=
            url_part(built.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT))
        return std::nullopt;

    const std::optional<std::string> whole_url = url_part(target.get(), CURLUPART_URL);
    std::optional<std::string> path = url_part(target.get(), CURLUPART_PATH);
    if (!whole_url || !path || !whole_url->ends_with(*path))
        return std::nullopt;
    page_base found;
    found.slash = path->ends_with('/');
    if (found.slash)
        path->pop_back();
    const auto last_slash = path->rfind('/');
    // The page's segment, and before it a base that is more than the site's root.
    if (last_slash == std::string::npos || last_slash == 0 || (*path)[last_slash - 1] == '/' ||
        normalized_path(std::string_view(*path).substr(last_slash + 1)) !=
            std::to_string(page_number))
        return std::nullopt;
    // Cut from the URL as the site spelled it: a path set through libcurl's URL API comes back
    // with the hex digits of its percent-encodings in lower case, another address to a server.
    found.url =
        whole_url->substr(0, whole_url->size() - path->size() - (found.slash ? 1 : 0) + last_slash);
    return found;
}

std::string page_base::address_of(std::int64_t page_number) const
{
    std::string address = url;
    if (page_number > 1)
        address += '/' + std::to_string(page_number);
    if (slash)
        address += '/';
    return address;
}

}  // namespace summaries
