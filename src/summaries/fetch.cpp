// Fetching one summary page over HTTPS with libcurl.
#include "summary_pages.h"

#include <curl/curl.h>

#include <array>
#include <stdexcept>

namespace summaries {

namespace {

constexpr char user_agent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/87.0.4280.66 Safari/537.36";

struct body_sink
{
    std::string* body;
    std::size_t limit;
    bool over_limit = false;
};

// Counts decoded bytes: this libcurl's own size limit only stops bodies that announce their size.
std::size_t append_to_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& sink = *static_cast<body_sink*>(user);
    const std::size_t bytes = size * count;
    if (sink.body->size() + bytes > sink.limit) {
        sink.over_limit = true;
        return 0;  // stops the transfer with a write error
    }
    sink.body->append(data, bytes);
    return bytes;
}

template <typename Value>
void set_option(CURL* handle, CURLoption option, Value value)
{
    if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK)
        throw std::runtime_error(std::string("não foi possível configurar o pedido HTTPS: ") +
                                 curl_easy_strerror(code));
}

std::string size_in_words(std::size_t bytes)
{
    constexpr std::size_t mebibyte = 1024 * 1024;
    if (bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

double seconds_of(CURL* handle, CURLINFO info)
{
    curl_off_t microseconds = 0;
    curl_easy_getinfo(handle, info, &microseconds);
    return static_cast<double>(microseconds) / 1e6;
}

}  // namespace

connection open_connection()
{
    connection handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        throw std::runtime_error("não foi possível iniciar o cliente HTTPS");
    return handle;
}

response fetch(CURL* handle, const site_settings& site, const std::string& address,
               page_timing* timing)
{
    response answer;
    // Reserved whole: a doubling string would hold up to three times the limit while it grows;
    // untouched reserved pages cost no memory.
    answer.body.reserve(site.max_body_bytes);
    body_sink sink{&answer.body, site.max_body_bytes};
    std::array<char, CURL_ERROR_SIZE> error{};

    // Every request starts from a clean slate; the connection and TLS session stay cached.
    curl_easy_reset(handle);
    set_option(handle, CURLOPT_ERRORBUFFER, error.data());
    set_option(handle, CURLOPT_URL, address.c_str());
    set_option(handle, CURLOPT_USERAGENT, user_agent);
    set_option(handle, CURLOPT_PROTOCOLS_STR, "https");
    set_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set_option(handle, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(handle, CURLOPT_MAXREDIRS, 5L);
    set_option(handle, CURLOPT_ACCEPT_ENCODING, "");
    set_option(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // OpenSSL as Debian configures it still speaks TLS 1.0 and 1.1 to a server that asks.
    set_option(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set_option(handle, CURLOPT_NOSIGNAL, 1L);
    set_option(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(site.connect_limit.count()));
    set_option(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set_option(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(site.stall_limit.count()));
    set_option(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(site.total_limit.count()));
    set_option(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(site.max_body_bytes));
    set_option(handle, CURLOPT_WRITEFUNCTION, &append_to_body);
    set_option(handle, CURLOPT_WRITEDATA, &sink);
    if (!site.ca_file.empty())
        set_option(handle, CURLOPT_CAINFO, site.ca_file.c_str());

    const CURLcode code = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);  // the buffer dies with this call
    if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED)
        throw std::runtime_error("falha ao obter " + address + ": a página passa de " +
                                 size_in_words(site.max_body_bytes));
    if (code != CURLE_OK) {
        std::string message = "falha ao obter " + address + ": " + curl_easy_strerror(code);
        if (error[0] != '\0')
            message += std::string(": ") + error.data();
        throw std::runtime_error(message);
    }

    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    const char* content_type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type)
        answer.content_type = content_type;
    if (timing) {
        timing->request_sent = seconds_of(handle, CURLINFO_PRETRANSFER_TIME_T);
        timing->first_byte = seconds_of(handle, CURLINFO_STARTTRANSFER_TIME_T);
        timing->body_done = seconds_of(handle, CURLINFO_TOTAL_TIME_T);
    }
    return answer;
}

wxString get_results(CURL* handle, const site_settings& site, const wxString& search_query,
                     std::int64_t page_number, page_timing* timing)
{
    const std::string address = page_address(site.base_url, search_query, page_number);
    write_diagnostic("URL final:", address);
    const auto started = std::chrono::steady_clock::now();
    const response answer = fetch(handle, site, address, timing);
    if (answer.status != 200) {
        write_diagnostic("Erro durante a solicitação HTTP:", std::to_string(answer.status));
        return wxString();
    }
    wxString text = page_text(answer.body, answer.content_type, site.parse);
    if (timing)
        timing->parse_done =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return text;
}

}  // namespace summaries
