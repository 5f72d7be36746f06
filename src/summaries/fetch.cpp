// Fetching the summary pages of one search over HTTPS with libcurl's multi interface.
#include "summary_pages_internals.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace summaries {

namespace {

constexpr char user_agent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/87.0.4280.66 Safari/537.36";

// One line on stdout, written as UTF-8 and flushed so it arrives whole even through a pipe.
void write_diagnostic(std::string_view label, std::string_view value)
{
    std::cout << label << ' ' << value << '\n' << std::flush;
}

using easy_handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using multi_handle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using share_handle = std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)>;
using url_handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using curl_string = std::unique_ptr<char, decltype(&curl_free)>;

template <typename Handle, typename Cleanup>
std::unique_ptr<Handle, Cleanup> checked(Handle* handle, Cleanup cleanup)
{
    if (!handle)
        throw std::runtime_error("não foi possível iniciar o cliente HTTPS");
    return std::unique_ptr<Handle, Cleanup>(handle, cleanup);
}

template <typename Value>
void set_option(CURL* handle, CURLoption option, Value value)
{
    if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK)
        throw std::runtime_error(std::string("não foi possível configurar o pedido HTTPS: ") +
                                 curl_easy_strerror(code));
}

void check(CURLMcode code)
{
    if (code != CURLM_OK)
        throw std::runtime_error(std::string("falha no cliente HTTPS: ") +
                                 curl_multi_strerror(code));
}

std::string size_in_words(std::size_t bytes)
{
    constexpr std::size_t mebibyte = 1024 * 1024;
    if (bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

std::string_view trim_header_value(std::string_view value)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto begin = value.find_first_not_of(blanks);
    if (begin == std::string_view::npos)
        return {};
    return value.substr(begin, value.find_last_not_of(blanks) - begin + 1);
}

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

bool same_host(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    return a && b && a->size() == b->size() &&
           std::equal(a->begin(), a->end(), b->begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// True when `location`, read against `requested`, names requested + "/" and nothing else: the
// same scheme, host and port, the path with a slash added, no query, fragment or credentials.
bool adds_only_a_slash(const std::string& requested, const std::string& location)
{
    const url_handle target = parsed_url(requested, location);
    const url_handle expected = parsed_url(requested + "/");
    if (!target || !expected)
        return false;
    for (const CURLUPart absent : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                   CURLUPART_QUERY, CURLUPART_FRAGMENT})
        if (url_part(target.get(), absent))
            return false;
    return url_part(target.get(), CURLUPART_SCHEME) == url_part(expected.get(), CURLUPART_SCHEME) &&
           same_host(url_part(target.get(), CURLUPART_HOST),
                     url_part(expected.get(), CURLUPART_HOST)) &&
           url_part(target.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) ==
               url_part(expected.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) &&
           url_part(target.get(), CURLUPART_PATH) == url_part(expected.get(), CURLUPART_PATH);
}

// True when the path of the address the redirects ended at still ends in "/page_number", with
// or without a trailing slash. The site sends a page number it does not have to its first page.
bool ends_at_page(const std::string& final_url, std::int64_t page_number)
{
    const url_handle parsed = parsed_url(final_url);
    const std::optional<std::string> path =
        parsed ? url_part(parsed.get(), CURLUPART_PATH) : std::nullopt;
    if (!path)
        return false;
    std::string_view segments = *path;
    if (segments.ends_with('/'))
        segments.remove_suffix(1);
    return segments.substr(segments.rfind('/') + 1) == std::to_string(page_number);
}

// One request and what came back, from the moment it is sent until its page has been read.
struct transfer
{
    easy_handle handle = checked(curl_easy_init(), &curl_easy_cleanup);
    std::string address;  // as built, without the learned slash: names the page in messages
    std::string requested;
    std::string body;
    std::size_t body_limit = 0;
    bool over_limit = false;
    std::array<char, CURL_ERROR_SIZE> error{};  // libcurl writes here until the next reset

    // The first answer other than an interim 1xx, as the header callback saw it.
    long first_status = 0;
    std::string first_location;
    bool reading_first = false;
    bool first_read = false;

    bool in_multi = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::exception_ptr failure;  // a failure while sending, kept for the page's own call

    // Counts decoded bytes: this libcurl's own size limit only stops bodies that announce
    // their size.
    static std::size_t append_to_body(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& self = *static_cast<transfer*>(user);
        const std::size_t bytes = size * count;
        if (self.body.size() + bytes > self.body_limit) {
            self.over_limit = true;
            return 0;  // stops the transfer with a write error
        }
        self.body.append(data, bytes);
        return bytes;
    }

    // Sees the header lines of every answer in the redirect chain, status lines included.
    static std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& self = *static_cast<transfer*>(user);
        const std::string_view line(data, size * count);
        if (self.first_read)
            return line.size();
        if (line.starts_with("HTTP/")) {
            const auto code_start = line.find(' ');
            const long code =
                code_start == std::string_view::npos
                    ? 0
                    : std::strtol(std::string(line.substr(code_start)).c_str(), nullptr, 10);
            self.reading_first = code >= 200;
            if (self.reading_first)
                self.first_status = code;
        } else if (self.reading_first && trim_header_value(line).empty()) {
            self.first_read = true;
        } else if (self.reading_first && starts_with_ignoring_case(line, "location:")) {
            self.first_location = trim_header_value(line.substr(9));
        }
        return line.size();
    }

    void prepare(const site_settings& site, CURLSH* share, std::string page_address,
                 std::string url)
    {
        address = std::move(page_address);
        requested = std::move(url);
        // Reserved whole: a doubling string would hold up to three times the limit while it
        // grows; untouched reserved pages cost no memory.
        body = std::string();
        body.reserve(site.max_body_bytes);
        body_limit = site.max_body_bytes;
        over_limit = false;
        error.fill('\0');
        first_status = 0;
        first_location.clear();
        reading_first = first_read = false;
        finished = false;
        result = CURLE_OK;
        failure = nullptr;

        // Every request starts from a clean slate; connections, TLS sessions and the DNS cache
        // live in the multi and share handles.
        CURL* easy = handle.get();
        curl_easy_reset(easy);
        set_option(easy, CURLOPT_ERRORBUFFER, error.data());
        set_option(easy, CURLOPT_SHARE, share);
        set_option(easy, CURLOPT_URL, requested.c_str());
        set_option(easy, CURLOPT_USERAGENT, user_agent);
        set_option(easy, CURLOPT_PROTOCOLS_STR, "https");
        set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set_option(easy, CURLOPT_FOLLOWLOCATION, 1L);
        set_option(easy, CURLOPT_MAXREDIRS, 5L);
        set_option(easy, CURLOPT_ACCEPT_ENCODING, "");
        set_option(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        // OpenSSL as Debian configures it still speaks TLS 1.0 and 1.1 to a server that asks.
        set_option(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        set_option(easy, CURLOPT_NOSIGNAL, 1L);
        set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(site.connect_limit.count()));
        set_option(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        set_option(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(site.stall_limit.count()));
        set_option(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(site.total_limit.count()));
        set_option(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(site.max_body_bytes));
        set_option(easy, CURLOPT_WRITEFUNCTION, &append_to_body);
        set_option(easy, CURLOPT_WRITEDATA, this);
        set_option(easy, CURLOPT_HEADERFUNCTION, &read_header);
        set_option(easy, CURLOPT_HEADERDATA, this);
        if (!site.ca_file.empty())
            set_option(easy, CURLOPT_CAINFO, site.ca_file.c_str());
    }

    // The request has left once libcurl has passed its "pre-transfer" moment: connected, TLS
    // done and the request written. A reset sets that moment back to 0.
    bool request_sent() const
    {
        curl_off_t microseconds = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_PRETRANSFER_TIME_T, &microseconds);
        return microseconds > 0;
    }

    // The transfer's failure as the sequential fetch reported it, or nothing.
    void throw_failure() const
    {
        if (failure)
            std::rethrow_exception(failure);
        if (over_limit || result == CURLE_FILESIZE_EXCEEDED)
            throw std::runtime_error("falha ao obter " + address + ": a página passa de " +
                                     size_in_words(body_limit));
        if (result != CURLE_OK) {
            std::string message = "falha ao obter " + address + ": " + curl_easy_strerror(result);
            if (error[0] != '\0')
                message += std::string(": ") + error.data();
            throw std::runtime_error(message);
        }
    }

    long status() const
    {
        long code = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    std::string info_text(CURLINFO info) const
    {
        const char* text = nullptr;
        curl_easy_getinfo(handle.get(), info, &text);
        return text ? text : "";
    }
};

}  // namespace

struct page_session::state
{
    explicit state(site_settings settings) : site(std::move(settings))
    {
        // Only a reconnection needs the TLS session, and it may come on either handle.
        if (curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
            CURLSHE_OK)
            throw std::runtime_error("não foi possível iniciar o cliente HTTPS");
    }

    ~state() { cancel_early_request(); }

    state(const state&) = delete;
    state& operator=(const state&) = delete;

    site_settings site;
    // Declared before the transfers: libcurl wants the easy handles gone first.
    share_handle share = checked(curl_share_init(), &curl_share_cleanup);
    multi_handle multi = checked(curl_multi_init(), &curl_multi_cleanup);
    // Two, so that page n's body and libcurl's record of it stay while page n - 1 travels.
    std::array<transfer, 2> transfers;
    transfer* early = nullptr;  // in flight for the page the next call is expected to ask for
    transfer* last = nullptr;
    bool add_slash = false;  // learned: the site answers each address with a redirect to it + "/"

    std::string url_to_request(const std::string& address) const
    {
        return add_slash ? address + "/" : address;
    }

    transfer& other_than(const transfer* busy)
    {
        return busy == &transfers[0] ? transfers[1] : transfers[0];
    }

    // Queues the request; it leaves at the next drive.
    void send(transfer& request, const std::string& address)
    {
        request.prepare(site, share.get(), address, url_to_request(address));
        check(curl_multi_add_handle(multi.get(), request.handle.get()));
        request.in_multi = true;
    }

    void remove(transfer& request)
    {
        if (request.in_multi)
            curl_multi_remove_handle(multi.get(), request.handle.get());
        request.in_multi = false;
    }

    // Removing a transfer cut short makes libcurl close its HTTP/1.1 connection (a half-read
    // answer cannot be reused) or reset its HTTP/2 stream, so no later request inherits it.
    void cancel_early_request()
    {
        if (early)
            remove(*early);
        early = nullptr;
    }

    void collect_finished()
    {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            for (transfer& request : transfers)
                if (request.handle.get() == message->easy_handle) {
                    request.finished = true;
                    request.result = message->data.result;
                    remove(request);
                }
        }
    }

    // Runs libcurl's transfers until `done`; libcurl's own time limits end every wait.
    void drive_until(const std::function<bool()>& done)
    {
        while (!done()) {
            int running = 0;
            check(curl_multi_perform(multi.get(), &running));
            collect_finished();
            if (done())
                return;
            check(curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr));
        }
    }

    // The transfer for the page at `address`: the one sent early if it was for this page,
    // otherwise a new request.
    transfer& request_for(const std::string& address)
    {
        if (early && early->address == address) {
            transfer& taken = *early;
            early = nullptr;
            return taken;
        }
        cancel_early_request();
        transfer& request = other_than(last);
        send(request, address);
        return request;
    }

    // Waits for the whole answer; throws the transfer's failure.
    void finish(transfer& request)
    {
        drive_until([&request] { return request.finished || request.failure; });
        request.throw_failure();
        if (!add_slash && request.first_status != 0 &&
            (request.first_status == 301 || request.first_status == 308) &&
            adds_only_a_slash(request.requested, request.first_location))
            add_slash = true;
    }

    // Sends the request for the next lower page now, so that it travels while this page is
    // parsed. Any failure waits for that page's own call, where a sequential fetch would meet it.
    void send_early(const transfer& current, const std::string& address)
    {
        transfer& request = other_than(&current);
        early = &request;
        try {
            send(request, address);
            drive_until([&request] { return request.finished || request.request_sent(); });
        } catch (...) {
            remove(request);
            request.failure = std::current_exception();
        }
    }
};

page_session::page_session(site_settings site) : session(std::make_unique<state>(std::move(site)))
{
}

page_session::~page_session() = default;

CURL* page_session::last_transfer() const
{
    return session->last ? session->last->handle.get() : nullptr;
}

wxString page_session::get_results(const wxString& search_query, std::int64_t page_number)
{
    const std::string address = page_address(session->site.base_url, search_query, page_number);
    write_diagnostic("URL final:", address);
    transfer& current = session->request_for(address);
    session->last = &current;
    session->finish(current);

    if (const long status = current.status(); status != 200) {
        write_diagnostic("Erro durante a solicitação HTTP:", std::to_string(status));
        return wxString();
    }
    // Judged like a missing page, silently: the status was 200, as for a page with too few
    // paragraphs.
    if (page_number > 1 && !ends_at_page(current.info_text(CURLINFO_EFFECTIVE_URL), page_number))
        return wxString();

    if (page_number > 1)
        session->send_early(current,
                            page_address(session->site.base_url, search_query, page_number - 1));
    try {
        wxString text =
            page_text(current.body, current.info_text(CURLINFO_CONTENT_TYPE), session->site.parse);
        current.body = std::string();
        if (text.empty())
            session->cancel_early_request();  // the run stops here
        return text;
    } catch (...) {
        session->cancel_early_request();
        throw;
    }
}

}  // namespace summaries
