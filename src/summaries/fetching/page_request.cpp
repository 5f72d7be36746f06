// One HTTPS request for one summary page.
#include "page_request.h"

#include "reading.h"
#include "text.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace summaries {

namespace {

constexpr char user_agent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/87.0.4280.66 Safari/537.36";

template <typename Value>
void set_option(CURL* handle, CURLoption option, Value value)
{
    if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK)
        throw std::runtime_error(std::string("não foi possível configurar o pedido HTTPS: ") +
                                 curl_easy_strerror(code));
}

// Undoes the body's Content-Encoding as it arrives; the decoded pieces go to on_body_piece.
std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& self = *static_cast<page_request*>(user);
    const std::size_t bytes = size * count;
    if (self.read_failure)
        return 0;  // the read stopped between pieces: so does the transfer
    const std::size_t body_before = self.body.size();
    try {
        if (!self.decoding.write(std::string_view(data, bytes), [&self](std::string_view piece) {
                return self.on_body_piece(piece);
            })) {
            self.over_limit = self.over_limit || self.decoding.over_limit();
            return 0;  // stops the transfer with a write error
        }
    } catch (const std::bad_alloc&) {
        self.body_fault = "faltou memória para descomprimir a página";
        return 0;
    } catch (const std::exception& fault) {
        self.body_fault = fault.what();
        return 0;
    }
    // The newest piece waits for the next one, or for libcurl to have nothing left to do at once:
    // should it be the body's last, the next page's request leaves before it is parsed. A read not
    // started yet takes it now, so that a page that cannot be read at all stops at its first piece.
    return self.catch_up_read(self.read ? body_before : self.body.size()) ? bytes : 0;
}

// Sees the header lines of every answer in the redirect chain, status lines included.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& self = *static_cast<page_request*>(user);
    const std::string_view line(data, size * count);
    constexpr std::string_view content_encoding = "content-encoding:";
    if (ascii::starts_with_ignoring_case(line, content_encoding))
        self.decoding.add_header(line.substr(content_encoding.size()));
    if (line.starts_with("HTTP/")) {
        // A new answer in the redirect chain: only the last one's body is kept, and read.
        self.decoding.reset(self.body_limit);
        self.drop_read();
        const auto code_start = line.find(' ');
        const long code =
            code_start == std::string_view::npos
                ? 0
                : std::strtol(std::string(line.substr(code_start)).c_str(), nullptr, 10);
        self.answer_status = code;
        if (code >= 300 && code < 400 && code != 301 && code != 308)
            self.only_permanent_redirects = false;
    }
    return line.size();
}

}  // namespace

page_request::page_request() : handle(curl_easy_init(), &curl_easy_cleanup)
{
    if (!handle)
        throw std::runtime_error("não foi possível iniciar o cliente HTTPS");
}

void page_request::prepare(const site_settings& site, CURLSH* share, std::string page_address,
                           std::string url, bool learned, long redirects)
{
    address = std::move(page_address);
    requested = std::move(url);
    learned_form = learned;
    // Reserved whole: a doubling string would hold up to three times the limit while it grows;
    // untouched reserved pages cost no memory.
    body = std::string();
    body.reserve(site.max_body_bytes);
    body_limit = site.max_body_bytes;
    over_limit = false;
    decoding.reset(body_limit);
    body_fault.clear();
    drop_read();
    answer_status = 0;
    read_failure = nullptr;
    error.fill('\0');
    only_permanent_redirects = true;
    finished = false;
    result = CURLE_OK;
    failure = nullptr;

    // Every request starts from a clean slate; connections, TLS sessions and the DNS cache live
    // in the multi and share handles, or in the easy handle itself when it runs alone.
    CURL* easy = handle.get();
    curl_easy_reset(easy);
    set_option(easy, CURLOPT_ERRORBUFFER, error.data());
    if (share)
        set_option(easy, CURLOPT_SHARE, share);
    set_option(easy, CURLOPT_URL, requested.c_str());
    set_option(easy, CURLOPT_USERAGENT, user_agent);
    set_option(easy, CURLOPT_PROTOCOLS_STR, "https");
    set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set_option(easy, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(easy, CURLOPT_MAXREDIRS, redirects);
    set_option(easy, CURLOPT_ACCEPT_ENCODING, content_decoder::accepted);
    set_option(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set_option(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // OpenSSL as Debian configures it still speaks TLS 1.0 and 1.1 to a server that asks.
    set_option(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set_option(easy, CURLOPT_NOSIGNAL, 1L);
    set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(site.connect_limit.count()));
    set_option(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set_option(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(site.stall_limit.count()));
    set_option(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(site.total_limit.count()));
    set_option(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(site.max_body_bytes));
    set_option(easy, CURLOPT_WRITEFUNCTION, &receive_body);
    set_option(easy, CURLOPT_WRITEDATA, this);
    set_option(easy, CURLOPT_HEADERFUNCTION, &read_header);
    set_option(easy, CURLOPT_HEADERDATA, this);
    if (!site.ca_file.empty())
        set_option(easy, CURLOPT_CAINFO, site.ca_file.c_str());
}

// Counts decoded bytes: this libcurl's own size limit only stops bodies that announce their size.
bool page_request::on_body_piece(std::string_view piece)
{
    if (body.size() + piece.size() > body_limit) {
        over_limit = true;
        return false;
    }
    body.append(piece);
    return true;
}

bool page_request::catch_up_read(std::size_t up_to) noexcept
{
    // Nothing may be thrown through libcurl's frames: the report waits until libcurl returns.
    try {
        follow_body(up_to);
        return true;
    } catch (...) {
        read_failure = std::current_exception();
        drop_read();
        return false;
    }
}

void page_request::follow_body(std::size_t up_to)
{
    up_to = std::min(up_to, body.size());
    if (reading == nullptr || read_failure || answer_status != 200 || read_bytes >= up_to)
        return;
    if (!read) {
        if (reading->holder != nullptr && reading->holder != this)
            return;
        read.emplace(info_text(CURLINFO_CONTENT_TYPE), reading->limits(), reading->arena);
        reading->holder = this;
    }
    const std::size_t from = read_bytes;
    read_bytes = up_to;
    read->feed(std::string_view(body).substr(from, up_to - from), body.size());
}

wxString page_request::text(const read_limits& limits)
{
    const std::string content_type = info_text(CURLINFO_CONTENT_TYPE);
    try {
        if (read_failure)
            std::rethrow_exception(read_failure);
        wxString page;
        if (read) {
            follow_body();
            page = read->finish(body, content_type);
        } else {
            if (reading->holder != nullptr)
                reading->holder->drop_read();  // the page being read comes first
            page = page_text(body, content_type, limits, reading->arena);
        }
        drop_read();
        return page;
    } catch (...) {
        drop_read();
        throw;
    }
}

void page_request::drop_read() noexcept
{
    read.reset();
    read_bytes = 0;
    if (reading != nullptr && reading->holder == this)
        reading->holder = nullptr;
}

std::string page_request::fault_of_body() const
{
    if (!body_fault.empty())
        return body_fault;
    return result == CURLE_OK ? decoding.fault_at_end() : std::string();
}

void page_request::throw_failure() const
{
    if (failure)
        std::rethrow_exception(failure);
    if (const std::string fault = fault_of_body(); !fault.empty())
        throw std::runtime_error("falha ao obter " + address + ": " + fault);
    if (over_limit || result == CURLE_FILESIZE_EXCEEDED)
        throw std::runtime_error("falha ao obter " + address + ": a página passa de " +
                                 size_in_words(body_limit));
    if (result != CURLE_OK && !read_failure) {
        std::string message = "falha ao obter " + address + ": " + curl_easy_strerror(result);
        if (error[0] != '\0')
            message += std::string(": ") + error.data();
        throw std::runtime_error(message);
    }
}

long page_request::status() const
{
    long code = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::string page_request::info_text(CURLINFO info) const
{
    const char* text = nullptr;
    curl_easy_getinfo(handle.get(), info, &text);
    return text ? text : "";
}

}  // namespace summaries
