// get_results against servers that misbehave on purpose: each row states what the user gets (the
// page text, empty text with a diagnostic line, or a transport failure in libcurl's words) and
// prints how long it took.
#include "helpers/text.h"
#include "summary_pages_internals.h"
#include "support/cpu_time.h"
#include "support/loopback.h"
#include "support/raw_tls_server.h"

#include <brotli/encode.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using testing_support::article;
using testing_support::raw_tls_server;
using testing_support::repeated;
using testing_support::response_head;
using testing_support::thread_cpu_seconds;
using testing_support::tls_peer;
using testing_support::tls_server_options;

constexpr std::size_t mebibyte = 1024 * 1024;

struct outcome
{
    bool failed = false;
    std::string failure;  // the exception's message
    wxString text;
    std::string out;  // what went to stdout
    double seconds = 0;
    double cpu_seconds = 0;  // this thread's, the clock the parse limit counts
};

std::string describe(const outcome& result)
{
    std::ostringstream line;
    if (result.failed)
        line << "failure: " << result.failure;
    else
        line << "text of " << result.text.utf8_str().length() << " bytes";
    line << " [" << result.seconds << " s, " << result.cpu_seconds << " s of CPU]";
    return line.str();
}

void print_row(const std::string& name, const outcome& result)
{
    std::cerr << "[ row      ] " << name << ": " << describe(result) << '\n';
}

struct hostile_server_test : ::testing::Test
{
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    // One page on a session of its own, closed before the server stops.
    static outcome fetch(const summaries::site_settings& settings, std::int64_t page = 1)
    {
        outcome result;
        ::testing::internal::CaptureStdout();
        const auto started = std::chrono::steady_clock::now();
        const double cpu_started = thread_cpu_seconds();
        try {
            summaries::page_session session(settings);
            result.text = session.get_results("Alfa", page);
        } catch (const std::runtime_error& failure) {
            result.failed = true;
            result.failure = failure.what();
        }
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result.cpu_seconds = thread_cpu_seconds() - cpu_started;
        result.out = ::testing::internal::GetCapturedStdout();
        return result;
    }

    // A transport failure whose message names the address and carries the given words.
    static void expect_failure(const outcome& result, const summaries::site_settings& settings,
                               const std::string& words, const std::string& name)
    {
        print_row(name, result);
        ASSERT_TRUE(result.failed) << name << ": " << describe(result);
        EXPECT_NE(result.failure.find(words), std::string::npos) << name << ": " << result.failure;
        EXPECT_NE(result.failure.find(summaries::page_address(settings.base_url, "Alfa", 1)),
                  std::string::npos)
            << name << ": " << result.failure;
    }
};

const std::string page = article({"Capítulo 1: nada disto", "deve aparecer", "incompleto"});

std::string page_head(const std::vector<std::string>& extra = {})
{
    std::vector<std::string> headers{"Content-Type: text/html; charset=UTF-8"};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return response_head(200, headers);
}

std::string chunk(std::string_view bytes)
{
    std::ostringstream size;
    size << std::hex << bytes.size();
    return size.str() + "\r\n" + std::string(bytes) + "\r\n";
}

TEST_F(hostile_server_test, broken_and_slow_answers_are_transport_failures)
{
    const std::size_t half = page.size() / 2;
    const struct
    {
        const char* name;
        raw_tls_server::behaviour behaviour;
        const char* words;
    } rows[] = {
        {"connection reset in the middle of the body",
         [half](tls_peer& peer, const std::string&) {
             peer.write(page_head({"Content-Length: " + std::to_string(page.size())}));
             peer.write(std::string_view(page).substr(0, half));
             peer.pause(100ms);
             peer.reset();
         },
         "Connection reset by peer"},
        {"body shorter than its Content-Length, closed with close_notify",
         [half](tls_peer& peer, const std::string&) {
             peer.write(page_head({"Content-Length: " + std::to_string(page.size())}));
             peer.write(std::string_view(page).substr(0, half));
             peer.close_cleanly();
         },
         "transfer closed with"},
        {"body shorter than its Content-Length, closed without close_notify",
         [half](tls_peer& peer, const std::string&) {
             peer.write(page_head({"Content-Length: " + std::to_string(page.size())}));
             peer.write(std::string_view(page).substr(0, half));
         },
         "transfer closed with"},
        {"chunked body closed before its last chunk",
         [half](tls_peer& peer, const std::string&) {
             peer.write(page_head({"Transfer-Encoding: chunked"}));
             peer.write(chunk(std::string_view(page).substr(0, half)));
             peer.close_cleanly();
         },
         "transfer closed with outstanding read data remaining"},
        {"chunked body with a chunk size that is not hexadecimal",
         [half](tls_peer& peer, const std::string&) {
             peer.write(page_head({"Transfer-Encoding: chunked"}));
             peer.write(chunk(std::string_view(page).substr(0, half)));
             peer.write("zz\r\n" + page.substr(half) + "\r\n0\r\n\r\n");
             peer.wait_for_hang_up();
         },
         "chunk"},
        {"chunked body whose chunk is longer than its size",
         [](tls_peer& peer, const std::string&) {
             peer.write(page_head({"Transfer-Encoding: chunked"}));
             peer.write("10\r\n" + page + "\r\n0\r\n\r\n");
             peer.wait_for_hang_up();
         },
         "chunk"},
        {"chunked body that stops and stays open",
         [half](tls_peer& peer, const std::string&) {
             peer.write(page_head({"Transfer-Encoding: chunked"}));
             peer.write(chunk(std::string_view(page).substr(0, half)));
             peer.wait_for_hang_up();
         },
         "Operation timed out after"},  // the bytes that came keep the average above the floor
        {"handshake done, request read, never an answer",
         [](tls_peer& peer, const std::string&) { peer.wait_for_hang_up(); }, "Operation too slow"},
        {"headers that trickle one byte every 3 s",
         [](tls_peer& peer, const std::string&) {
             const std::string head = page_head({"Content-Length: " + std::to_string(page.size())});
             for (char byte : head)
                 if (!peer.write(std::string_view(&byte, 1)) || !peer.pause(3s))
                     return;
         },
         "Operation too slow"},
        {"body that trickles two bytes a second",
         [](tls_peer& peer, const std::string&) {
             peer.write(page_head({"Content-Length: " + std::to_string(page.size())}));
             for (char byte : page)
                 if (!peer.write(std::string_view(&byte, 1)) || !peer.pause(500ms))
                     return;
         },
         "Operation timed out after"},
        {"a Content-Length of 1 TiB",
         [](tls_peer& peer, const std::string&) {
             peer.write(page_head({"Content-Length: 1099511627776"}));
             peer.write(page);
             peer.wait_for_hang_up();
         },
         "a página passa de 4 MiB"},
        {"redirect loop between two paths",
         [](tls_peer& peer, const std::string& request) {
             const std::string next = tls_peer::path_of(request) == "/a" ? "/b" : "/a";
             peer.write(response_head(
                 302, {"Location: " + next, "Content-Length: 0", "Connection: close"}));
             peer.close_cleanly();
         },
         "Maximum (5) redirects followed"},
        {"redirect loop that drops each kept-alive connection",
         [](tls_peer& peer, const std::string&) {
             peer.write(response_head(302, {"Location: /a", "Content-Length: 0"}));
             peer.close_cleanly();
         },
         // libcurl's detail is then the broken pipe of a reuse it recovered from, not the loop.
         "Number of redirects hit maximum amount"},
    };
    for (const auto& row : rows) {
        raw_tls_server server(row.behaviour);
        auto settings = server.settings();
        settings.max_body_bytes = 4 * mebibyte;
        const outcome result = fetch(settings);
        expect_failure(result, settings, row.words, row.name);
        EXPECT_EQ(result.text, wxString()) << row.name;
        EXPECT_EQ(result.out,
                  "URL final: " + summaries::page_address(settings.base_url, "Alfa", 1) + "\n")
            << row.name;
        const auto limit = std::chrono::duration<double>(settings.total_limit).count();
        EXPECT_LT(result.seconds, limit + 30) << row.name << ": the limits were not applied";
    }
}

TEST_F(hostile_server_test, a_body_without_a_length_ends_at_any_close)
{
    // libcurl takes a close without close_notify as the end of a body that has no length, so a
    // cut there gives the text that arrived; a length or chunked framing is what catches a cut.
    const std::string whole = article({"primeiro", "segundo", "terceiro"});
    const std::size_t cut = whole.find("terceiro");
    raw_tls_server server([&](tls_peer& peer, const std::string&) {
        peer.write(page_head({"Connection: close"}));
        peer.write(std::string_view(whole).substr(0, cut));
    });
    const outcome result = fetch(server.settings());
    print_row("body without a length cut without close_notify", result);
    ASSERT_FALSE(result.failed) << result.failure;
    EXPECT_EQ(result.text, "primeiro\nsegundo");
}

TEST_F(hostile_server_test, a_redirect_leaves_only_for_https_hosts_the_ca_vouches_for)
{
    // A plain listener stands where the http: redirect points, to see that nothing calls.
    const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address = testing_support::loopback_address();
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(plain, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(plain, 4), 0);
    ::getsockname(plain, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string plain_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    raw_tls_server stranger(
        [](tls_peer& peer, const std::string&) {
            peer.write(page_head({"Content-Length: " + std::to_string(page.size())}) + page);
        },
        tls_server_options{"untrusted", 0, ""});
    const struct
    {
        const char* name;
        std::string location;
        const char* words;
    } rows[] = {
        {"redirect to http:", plain_url + "/Alfa-resumo-dos-proximos-episodios",
         "Protocol \"http\" not supported"},
        {"redirect to an https host signed by another CA", stranger.base_url() + "x",
         "SSL certificate problem: unable to get local issuer certificate"},
        {"redirect to a host that does not resolve", "https://localhost.invalid/x",
         "Could not resolve host"},
    };
    for (const auto& row : rows) {
        const std::string location = row.location;
        raw_tls_server server([location](tls_peer& peer, const std::string&) {
            peer.write(response_head(301, {"Location: " + location, "Content-Length: 0"}));
            peer.wait_for_hang_up();
        });
        const outcome result = fetch(server.settings());
        expect_failure(result, server.settings(), row.words, row.name);
        EXPECT_EQ(result.text, wxString()) << row.name;
    }
    EXPECT_LT(::accept(plain, nullptr, nullptr), 0) << "the http: address was called";
    ::close(plain);
    EXPECT_GE(stranger.connections(), 1);
    EXPECT_EQ(stranger.handshakes(), 0) << "the stranger's certificate was accepted";
}

// True when an OpenSSL client limited to the given version completes a handshake.
bool handshake_succeeds_up_to(int port, int version)
{
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    SSL_CTX_set_security_level(context.get(), 0);
    SSL_CTX_set_cipher_list(context.get(), "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), version);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = testing_support::loopback_address(port);
    bool done = false;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
        SSL_set_fd(ssl.get(), socket);
        done = SSL_connect(ssl.get()) == 1 && SSL_version(ssl.get()) == version;
        if (done)
            SSL_shutdown(ssl.get());
    }
    ERR_clear_error();
    ::close(socket);
    return done;
}

TEST_F(hostile_server_test, bad_certificates_and_old_protocols_are_refused_before_the_request)
{
    const struct
    {
        const char* name;
        tls_server_options options;
        const char* words;
    } rows[] = {
        {"expired certificate",
         {"expired", 0, ""},
         "SSL certificate problem: certificate has expired"},
        {"certificate for another host name",
         {"other-host", 0, ""},
         "no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"self-signed certificate",
         {"self-signed", 0, ""},
         "SSL certificate problem: self-signed certificate"},
        {"certificate from another CA",
         {"untrusted", 0, ""},
         "SSL certificate problem: unable to get local issuer certificate"},
        {"TLS 1.0 only, RSA key transport",
         {"rsa-server", TLS1_VERSION, "AES128-SHA"},
         "SSL connect error"},
        {"TLS 1.1 only, RSA key transport",
         {"rsa-server", TLS1_1_VERSION, "AES128-SHA"},
         "SSL connect error"},
        {"TLS 1.1 only, ECDHE with an EC key",
         {"server", TLS1_1_VERSION, "ECDHE-ECDSA-AES128-SHA"},
         "SSL connect error"},
    };
    for (const auto& row : rows) {
        raw_tls_server server(
            [](tls_peer& peer, const std::string&) {
                peer.write(page_head({"Content-Length: " + std::to_string(page.size())}) + page);
            },
            row.options);
        // The row means something only if the server really speaks that old protocol.
        if (row.options.max_version != 0) {
            ASSERT_TRUE(handshake_succeeds_up_to(server.port(), row.options.max_version))
                << row.name;
        }
        const outcome result = fetch(server.settings());
        expect_failure(result, server.settings(), row.words, row.name);
        EXPECT_EQ(server.requests(), 0) << row.name << ": the request was sent";
    }
}

TEST_F(hostile_server_test, an_error_status_gives_empty_text_and_a_diagnostic_line)
{
    for (int status : {204, 301, 403, 404, 410, 429, 500, 503}) {
        raw_tls_server server([status](tls_peer& peer, const std::string&) {
            if (status == 204) {
                peer.write(response_head(204, {}));
            } else {
                peer.write(
                    response_head(status, {"Content-Type: text/html; charset=UTF-8",
                                           "Content-Length: " + std::to_string(page.size())}) +
                    page);
            }
            peer.wait_for_hang_up();
        });
        const outcome result = fetch(server.settings());
        print_row("status " + std::to_string(status), result);
        ASSERT_FALSE(result.failed) << status << ": " << result.failure;
        EXPECT_EQ(result.text, wxString()) << status;
        EXPECT_EQ(result.out,
                  "URL final: " + summaries::page_address(server.base_url(), "Alfa", 1) +
                      "\nErro durante a solicitação HTTP: " + std::to_string(status) + "\n");
    }
}

// A size field of /proc/self/status, in bytes: VmRSS now, VmHWM the peak since reset_peak().
std::size_t status_bytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// How far the peak resident size rose above `resident_before` since reset_peak(). Under valgrind
// the figures are the tool's own process, whose peak can sit below an earlier reading.
std::size_t peak_growth_since(std::size_t resident_before)
{
    const std::size_t peak = status_bytes("VmHWM");
    return peak > resident_before ? peak - resident_before : 0;
}

// What deflate makes of the given number of zero bytes, as a gzip member.
std::string gzip_of_zeros(std::size_t bytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    const std::vector<unsigned char> zeros(mebibyte);
    std::string gzip;
    unsigned char buffer[64 * 1024];
    std::size_t left = bytes;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        const std::size_t now = std::min(left, zeros.size());
        stream.next_in = const_cast<unsigned char*>(zeros.data());
        stream.avail_in = static_cast<uInt>(now);
        left -= now;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            result = deflate(&stream, flush);
            gzip.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return gzip;
}

// Fetches from a server that never stops sending: a transport failure with the given words, and
// the peak resident size grows by less than the given bound.
void expect_bounded_failure(const std::string& name, const raw_tls_server::behaviour& behaviour,
                            std::size_t max_body_bytes, const std::string& words, std::size_t bound)
{
    raw_tls_server server(behaviour);
    auto settings = server.settings();
    settings.max_body_bytes = max_body_bytes;
    settings.total_limit = 60s;

    malloc_trim(0);  // freed memory kept by the allocator would hide growth
    const std::size_t resident_before = status_bytes("VmRSS");
    reset_peak();
    const outcome result = hostile_server_test::fetch(settings);
    const std::size_t growth = peak_growth_since(resident_before);

    hostile_server_test::expect_failure(result, settings, words, name);
    std::cerr << "[ memory   ] " << name << ": peak grew by " << growth / 1024 << " KiB\n";
    ::testing::Test::RecordProperty(name + ": peak growth KiB", std::to_string(growth / 1024));
    // Shadow memory and quarantine of a memory checker make the resident size say nothing of ours.
    if (testing_support::memory_checker_slowdown() > 1)
        std::cerr << "[ memory   ] not judged under a memory checker\n";
    else
        EXPECT_LT(growth, bound) << name;
}

const std::string endless_paragraphs = article(std::vector<std::string>(50'000, "sem fim"));

// What reading the first `bytes` of an endless body of paragraphs holds at its peak: a body is
// read as it arrives, so one refused at the size limit was read that far.
std::size_t peak_of_reading(std::size_t bytes)
{
    std::string body;
    while (body.size() < bytes)
        body += endless_paragraphs;
    body.resize(bytes);
    malloc_trim(0);
    const std::size_t resident_before = status_bytes("VmRSS");
    reset_peak();
    try {
        summaries::page_text(body, "text/html; charset=UTF-8");
    } catch (const std::runtime_error&) {
    }
    return peak_growth_since(resident_before);
}

// A body of paragraphs that never ends within the size limit stops there, and the process grows
// by little more than the limit and what reading that much of the body holds.
void expect_stop_at_limit(const std::string& name, const raw_tls_server::behaviour& behaviour)
{
    expect_bounded_failure(name, behaviour, 4 * mebibyte, "a página passa de 4 MiB",
                           6 * mebibyte + peak_of_reading(4 * mebibyte));
}

TEST_F(hostile_server_test, an_endless_body_without_a_length_stops_at_the_size_limit)
{
    expect_stop_at_limit("endless body without a length", [](tls_peer& peer, const std::string&) {
        peer.write(page_head({"Connection: close"}));
        while (peer.write(endless_paragraphs)) {
        }
    });
}

TEST_F(hostile_server_test, an_endless_chunked_body_stops_at_the_size_limit)
{
    const std::string one_chunk = chunk(endless_paragraphs);
    expect_stop_at_limit("endless chunked body", [&one_chunk](tls_peer& peer, const std::string&) {
        peer.write(page_head({"Transfer-Encoding: chunked"}));
        while (peer.write(one_chunk)) {
        }
    });
}

TEST_F(hostile_server_test, a_gzip_bomb_stops_at_the_size_limit)
{
    const auto started = std::chrono::steady_clock::now();
    const std::string bomb = gzip_of_zeros(1024 * mebibyte);
    std::cerr << "[ bomb     ] 1 GiB of zeros as gzip: " << bomb.size() << " bytes, made in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
              << " s\n";
    expect_stop_at_limit(
        "gzip body of 1 MiB that decodes to 1 GiB", [&bomb](tls_peer& peer, const std::string&) {
            peer.write(page_head(
                {"Content-Encoding: gzip", "Content-Length: " + std::to_string(bomb.size())}));
            peer.write(bomb);
            peer.wait_for_hang_up();
        });
}

// `text` compressed whole by zlib with the given window bits: 15 + 16 for gzip, 15 for zlib's
// format, -15 for raw deflate.
std::string zlib_compressed(std::string_view text, int window_bits)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string compressed(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int result = deflate(&stream, Z_FINISH);
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return compressed;
}

std::string brotli_compressed(std::string_view text)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string compressed(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                               &size, reinterpret_cast<std::uint8_t*>(compressed.data())))
        throw std::runtime_error("BrotliEncoderCompress failed");
    compressed.resize(size);
    return compressed;
}

std::string zstd_compressed(std::string_view text)
{
    std::string compressed(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size =
        ZSTD_compress(compressed.data(), compressed.size(), text.data(), text.size(), 3);
    if (ZSTD_isError(size))
        throw std::runtime_error("ZSTD_compress failed");
    compressed.resize(size);
    return compressed;
}

// A compressed body must end where its format says: a stream cut short, even with a length or
// chunked framing that says the body is whole, or one with bytes after its end, fails the page
// as a cut connection does. libcurl's own decoders took the first for a whole page.
TEST_F(hostile_server_test, a_compressed_body_ends_where_its_format_says)
{
    std::vector<std::string> paragraphs;
    std::string text;
    for (int i = 0; i < 400; ++i) {
        paragraphs.push_back("Capítulo " + std::to_string(i) + ": Helena encontra a carta " +
                             std::to_string(i * 7919 % 1000) + " vezes.");
        text += paragraphs.back() + "\n";
    }
    text.pop_back();
    const std::string html = article(paragraphs);
    const std::string gzip = zlib_compressed(html, 15 + 16);
    const std::string br = brotli_compressed(html);
    const std::string zstd = zstd_compressed(html);
    const std::string half_html = html.substr(0, html.size() / 2);
    const struct
    {
        std::string name;
        std::string coding;
        std::string body;
        std::string outer;  // the coding undone first, which a fault names
    } streams[] = {
        {"gzip", "gzip", gzip, "gzip"},
        {"x-gzip", "x-gzip", gzip, "gzip"},
        {"deflate", "deflate", zlib_compressed(html, 15), "deflate"},
        {"deflate without zlib's frame, as some servers send it", "deflate",
         zlib_compressed(html, -15), "deflate"},
        {"br", "br", br, "br"},
        {"zstd", "zstd", zstd, "zstd"},
        {"zstd in two frames", "zstd",
         zstd_compressed(half_html) + zstd_compressed(html.substr(half_html.size())), "zstd"},
        {"gzip, then br", "gzip, br", brotli_compressed(gzip), "br"},
        {"gzip, then identity", "gzip, identity", gzip, "gzip"},
    };
    const auto serve = [](std::string coding, std::string body, bool chunked) {
        return [coding, body, chunked](tls_peer& peer, const std::string&) {
            if (chunked) {
                peer.write(
                    page_head({"Content-Encoding: " + coding, "Transfer-Encoding: chunked"}) +
                    chunk(body) + "0\r\n\r\n");
            } else {
                peer.write(page_head({"Content-Encoding: " + coding,
                                      "Content-Length: " + std::to_string(body.size())}) +
                           body);
            }
            peer.wait_for_hang_up();
        };
    };
    for (const auto& stream : streams) {
        const std::string name =
            stream.name + " of " + std::to_string(stream.body.size()) + " bytes";
        {
            raw_tls_server server(serve(stream.coding, stream.body, false));
            const outcome result = fetch(server.settings());
            print_row(name + ", whole", result);
            ASSERT_FALSE(result.failed) << name << ": " << result.failure;
            EXPECT_TRUE(result.text == wxString::FromUTF8(text)) << name;
        }
        const std::size_t cut = stream.body.size() * 6 / 10;
        const struct
        {
            std::string how;
            std::string body;
            bool chunked;
            std::string words;
        } faults[] = {
            {"cut at 60 % with a matching length", stream.body.substr(0, cut), false,
             "acaba antes do fim do fluxo"},
            {"cut at 60 %, chunked", stream.body.substr(0, cut), true,
             "acaba antes do fim do fluxo"},
            // After a zstd frame another may begin; bytes that cannot begin one are corrupt.
            {"with bytes after its end", stream.body + "lixo", false,
             stream.outer == "zstd" ? "está corrompido" : "continua depois do fim do fluxo"},
        };
        for (const auto& fault : faults) {
            raw_tls_server server(serve(stream.coding, fault.body, fault.chunked));
            const outcome result = fetch(server.settings());
            expect_failure(result, server.settings(), fault.words, name + ", " + fault.how);
            EXPECT_NE(result.failure.find("(" + stream.outer + ")"), std::string::npos)
                << result.failure;
        }
    }
}

TEST_F(hostile_server_test, a_body_in_an_unknown_coding_or_not_of_its_coding_fails)
{
    const struct
    {
        const char* coding;
        std::string body;
        const char* words;
    } rows[] = {
        {"compress", page, "o corpo vem numa codificação desconhecida: compress"},
        {"gzip", page, "o corpo comprimido (gzip) está corrompido"},
        {"br", page, "o corpo comprimido (br) está corrompido"},
        {"zstd", page, "o corpo comprimido (zstd) está corrompido"},
    };
    for (const auto& row : rows) {
        raw_tls_server server([&row](tls_peer& peer, const std::string&) {
            peer.write(page_head({std::string("Content-Encoding: ") + row.coding,
                                  "Content-Length: " + std::to_string(row.body.size())}) +
                       row.body);
            peer.wait_for_hang_up();
        });
        expect_failure(fetch(server.settings()), server.settings(), row.words,
                       std::string("a plain page sent as ") + row.coding);
    }
}

TEST_F(hostile_server_test, endless_headers_are_a_bounded_failure)
{
    const std::string filler = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    const struct
    {
        const char* name;
        raw_tls_server::behaviour behaviour;
        const char* words;
    } rows[] = {
        {"endless header lines",
         [&filler](tls_peer& peer, const std::string&) {
             peer.write("HTTP/1.1 200 OK\r\n");
             while (peer.write(filler)) {
             }
         },
         "Too large response headers"},
        {"one endless header line",
         [&filler](tls_peer& peer, const std::string&) {
             peer.write("HTTP/1.1 200 OK\r\nX-Filler: ");
             const std::string_view line(filler.data() + 10, 1000);
             while (peer.write(line)) {
             }
         },
         "Out of memory"},  // libcurl's words for a header line over its limit
    };
    // libcurl caps the whole head at 300 KiB and one line at 100 KiB.
    for (const auto& row : rows)
        expect_bounded_failure(row.name, row.behaviour, 16 * mebibyte, row.words, 2 * mebibyte);
}

// A legal page served as it is, and what the user must get: its text, or a failure report that
// names the parse limit the page went past. A page that must fail is read under the program's
// own limits; one that must give text under the test site's, which grow under a memory checker.
// A page that must give its text costs a small part of the time limit on any machine; one whose
// cost may near the limit on a slower or busier machine gives its text or the time report.
struct extreme_page
{
    const char* name;
    std::string content_type;
    std::string body;
    std::string text;               // UTF-8; what the page gives when no failure is expected
    const char* failure = nullptr;  // the words its failure report must hold instead
    std::size_t memory_limit = summaries::read_limits{}.memory_bytes;
    bool may_run_out_of_time = false;
};

constexpr char over_time[] = "levou mais de 3 s de processamento para ser lida";

bool ran_out_of_time(const outcome& result)
{
    return result.failed && result.failure.find(over_time) != std::string::npos;
}

void check_extreme_page(const extreme_page& row)
{
    raw_tls_server server([&row](tls_peer& peer, const std::string&) {
        peer.write(response_head(200, {"Content-Type: " + row.content_type,
                                       "Content-Length: " + std::to_string(row.body.size())}));
        peer.write(row.body);
        peer.wait_for_hang_up();
    });
    auto settings = server.settings();
    settings.connect_limit = 30s;  // a handshake under valgrind on a busy machine takes seconds
    settings.stall_limit = 30s;
    settings.total_limit = 60s;
    if (row.failure != nullptr)
        settings.read = summaries::read_limits{};
    settings.read.memory_bytes = row.memory_limit;
    malloc_trim(0);  // freed memory kept by the allocator would hide growth
    const std::size_t resident_before = status_bytes("VmRSS");
    reset_peak();
    const outcome result = hostile_server_test::fetch(settings);
    const std::size_t growth = peak_growth_since(resident_before);
    print_row(row.name, result);
    std::cerr << "[ memory   ] " << row.name << ": peak grew by " << growth / mebibyte << " MiB\n";
    ::testing::Test::RecordProperty(std::string(row.name) + ": CPU seconds",
                                    std::to_string(result.cpu_seconds));
    ::testing::Test::RecordProperty(std::string(row.name) + ": peak growth MiB",
                                    std::to_string(growth / mebibyte));
    // The read's memory stays within its limit; what the transfer holds besides is the body.
    if (testing_support::memory_checker_slowdown() == 1) {
        EXPECT_LT(growth, row.memory_limit + row.body.size() + 32 * mebibyte)
            << row.name << ": the memory limit did not hold";
    }

    // The read stops at its limit: what the thread spends besides (the transfer and its TLS) is
    // far below the limit on any machine, and a read the alarm missed would run on for minutes.
    if (ran_out_of_time(result)) {
        const double limit = std::chrono::duration<double>(settings.read.cpu_time).count();
        EXPECT_LT(result.cpu_seconds, 2 * limit) << row.name << ": the time limit did not hold";
    }

    if (row.may_run_out_of_time && ran_out_of_time(result)) {
        std::cerr << "[ row      ] " << row.name << ": ran out of time on this machine\n";
        return;
    }
    if (row.failure != nullptr) {
        ASSERT_TRUE(result.failed) << row.name << ": " << describe(result);
        EXPECT_NE(result.failure.find(row.failure), std::string::npos)
            << row.name << ": " << result.failure;
        return;
    }
    ASSERT_FALSE(result.failed) << row.name << ": " << result.failure;
    const std::string text(result.text.utf8_str());
    EXPECT_EQ(text.size(), row.text.size()) << row.name;
    EXPECT_TRUE(text == row.text) << row.name << ": starts with " << text.substr(0, 200);
}

// 1 MiB costs a tenth of a second; 10 MiB may near the time limit on a slow, busy machine.
TEST_F(hostile_server_test, ten_mebibytes_of_paragraphs_give_their_text)
{
    for (const std::size_t size : {std::size_t{1}, std::size_t{10}}) {
        std::vector<std::string> paragraphs;
        std::string text;
        std::size_t bytes = 0;
        for (int i = 0; bytes < size * mebibyte; ++i) {
            paragraphs.push_back("Capítulo " + std::to_string(i) +
                                 ": a vilã descobre o segredo e foge com a herança da família.");
            bytes += paragraphs.back().size() + 8;
            text += paragraphs.back() + "\n";
        }
        text.pop_back();
        const std::string name = std::to_string(size) + " MiB of paragraphs";
        extreme_page row{name.c_str(), "text/html; charset=UTF-8", article(paragraphs), text};
        row.may_run_out_of_time = size > 1;
        check_extreme_page(row);
    }
}

TEST_F(hostile_server_test, deep_but_cheap_nesting_gives_its_text)
{
    // Formatting tags are reopened in every later paragraph; <span> is not, but nests as deep.
    // Each formatting tag looks through those before it, so their cost grows with the square.
    const std::size_t tags = 20'000;
    const struct
    {
        const char* name;
        std::string_view opening;
    } rows[] = {
        {"20 000 unclosed <b>", "<b>"},
        {"20 000 unclosed <span>", "<span>"},
        {"20 000 unclosed inline tags of five kinds", "<b><i><span><em><a>"},
    };
    for (const auto& row : rows) {
        const std::size_t per_opening = std::count(row.opening.begin(), row.opening.end(), '<');
        check_extreme_page({row.name, "text/html; charset=UTF-8",
                            "<!DOCTYPE html><html><body><p>início " +
                                repeated(row.opening, tags / per_opening) +
                                "meio</p><p>fim</p><p>páginas</p>",
                            "início meio\nfim"});
    }
    check_extreme_page({"20 000 nested tables", "text/html; charset=UTF-8",
                        "<!DOCTYPE html><p>antes</p>" + repeated("<table><tr><td>", 20'000) +
                            "<p>no fundo</p><p>páginas</p>",
                        "antes\nno fundo"});
}

// Every end tag that matches nothing walks all the open elements.
TEST_F(hostile_server_test, end_tags_that_match_nothing_stop_at_the_time_limit)
{
    const std::string spans = "<!DOCTYPE html><p>início " + repeated("<span>", 10'000);
    const extreme_page rows[] = {
        {"10 000 open <span> then 200 000 </q>", "text/html; charset=UTF-8",
         spans + repeated("</q>", 200'000), "", over_time},
        {"10 000 open <span> then 2.78 million </div>", "text/html; charset=UTF-8",
         spans + repeated("</div>", 2'780'000), "", over_time},
    };
    for (const auto& row : rows)
        check_extreme_page(row);
}

TEST_F(hostile_server_test, floods_of_elements_or_text_stop_at_the_time_limit)
{
    const extreme_page rows[] = {
        // Every start tag walks the open elements to see whether a paragraph is open.
        {"100 000 nested elements", "text/html; charset=UTF-8",
         "<!DOCTYPE html><html><body><p>antes</p>" + repeated("<div>", 100'000) +
             "<p>no fundo</p>" + repeated("</div>", 100'000) + "<p>páginas</p>",
         "", over_time},
        // Four million elements, each cheap: their tree passes 512 MiB after 2 to 2.5 s of CPU,
        // so on a slower or busier machine the time may run out first. Either limit stops it.
        {"16 MB of <p>x", "text/html; charset=UTF-8", repeated("<p>x", 4'000'000), "",
         "para ser lida"},
        // A parser that walks the open elements for every character to find the <b>, with a
        // growing text node that asks for memory ever more rarely, is stopped between two
        // allocations; lexbor reads it in a fraction of the time.
        {"a run of text after 100 000 open elements", "text/html; charset=UTF-8",
         "<!DOCTYPE html><p>" + repeated("<span>", 100'000) + "<b>" + std::string(1'000'000, 'x') +
             "<p>fim",
         std::string(1'000'000, 'x')},
    };
    for (const auto& row : rows)
        check_extreme_page(row);
}

// A paragraph's text content holds every paragraph nested in it, so a page of nested paragraphs
// gives its text as many times as it is deep: 122 KB would give 200 MB. <object> and table cells
// bound the scope in which a new <p> looks for one to close; <button> does too, but a new
// <button> closes the one before, so it nests only with another such element between.
TEST_F(hostile_server_test, nested_paragraphs_give_their_text_up_to_the_text_limit)
{
    const struct
    {
        const char* name;
        const char* start;
        std::string_view level;  // opens one paragraph inside the one before
        std::size_t per_level;   // paragraphs per level
    } nestings[] = {
        {"<object>", "<!DOCTYPE html>", "<p><object>", 1},
        {"<button>", "<!DOCTYPE html>", "<p><button><p><object>", 2},
        // Only in quirks mode does a <table> leave the paragraph open.
        {"table cells", "", "<p><table><tr><td>", 1},
    };
    const struct
    {
        std::size_t paragraphs;
        std::size_t characters;  // below the deepest one
    } sizes[] = {{100, 1000}, {2000, 100'000}, {20'000, 400'000}};
    const char* const too_much_text = "o texto da página passa de 16.777.216 caracteres";
    for (const auto& nesting : nestings) {
        for (const auto& size : sizes) {
            const std::string run(size.characters, 'a');
            extreme_page row{"", "text/html; charset=UTF-8",
                             nesting.start +
                                 repeated(nesting.level, size.paragraphs / nesting.per_level) +
                                 run + "<p>last",
                             ""};
            // Every paragraph holds the run and the last one, which is dropped.
            if (size.paragraphs * (size.characters + 5) <= summaries::max_text_characters) {
                row.text = repeated(run + "last\n", size.paragraphs);
                row.text.pop_back();
            } else {
                row.failure = too_much_text;
            }
            const std::string name = std::to_string(size.paragraphs) + " paragraphs nested in " +
                                     nesting.name + " around " + std::to_string(size.characters) +
                                     " characters";
            row.name = name.c_str();
            check_extreme_page(row);
        }
    }
}

TEST_F(hostile_server_test, a_page_that_needs_too_much_memory_stops_at_the_memory_limit)
{
    // A thousand different formatting tags open, and every paragraph opens a copy of them all.
    std::string formatting;
    for (int i = 0; i < 1000; ++i)
        formatting += "<b id=" + std::to_string(i) + ">";
    check_extreme_page({"1000 formatting tags copied into every paragraph",
                        "text/html; charset=UTF-8",
                        "<!DOCTYPE html><p>" + formatting + repeated("<p>x", 1'000'000), "",
                        "precisou de mais de 64 MiB de memória", 64 * mebibyte});
}

// Pages whose every step costs most: decoding to three times the bytes, a stand-in for every
// character and back, numeric references that need a second parse. All of it counts against the
// time limit. At the body limit that takes 1 to 3.5 s of a 3 s limit, depending on the machine
// and how busy it is, so those give their text or the time report; a thirty-second of it always
// gives its text. Under a memory checker, which takes minutes over each, the body limit is 512 KiB.
TEST_F(hostile_server_test, pages_at_the_body_limit_that_cost_most_outside_the_parser)
{
    const std::size_t body_limit =
        testing_support::memory_checker_slowdown() > 1 ? mebibyte / 2 : 16 * mebibyte;
    for (const std::size_t body_bytes : {body_limit / 32, body_limit}) {
        const std::string size = std::to_string(body_bytes / 1024) + " KiB";
        const std::size_t characters = body_bytes - 8;
        const std::size_t references = characters / 13;
        const struct
        {
            std::string name;
            const char* content_type;
            std::string body;
            std::string text;
        } rows[] = {
            {size + " of control characters", "text/html; charset=UTF-8",
             "<p>" + std::string(characters, '\x01') + "<p>x", std::string(characters, '\x01')},
            {size + " of byte 0x80 as windows-1252", "text/html; charset=windows-1252",
             "<p>" + std::string(characters, '\x80') + "<p>x", repeated("€", characters)},
            {size + " of numeric references past U+10FFFF", "text/html; charset=UTF-8",
             "<p>" + repeated("&#x10000E000;", references) + "<p>x",
             repeated("\uFFFD", references)},
        };
        for (const auto& row : rows) {
            extreme_page page{row.name.c_str(), row.content_type, row.body, row.text};
            page.may_run_out_of_time = body_bytes == body_limit;
            check_extreme_page(page);
        }
    }
}

TEST_F(hostile_server_test, odd_bytes_give_the_text_a_browser_shows)
{
    std::string utf16_page = "\xFF\xFE";
    for (char16_t unit : std::u16string(u"<p>Ação</p><p>x</p><p>links</p>"))
        utf16_page += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    constexpr char nul_page[] = "<p>a\0b</p><p>\0c\0</p><p>links</p>";
    const extreme_page rows[] = {
        {"NUL bytes in the text", "text/html; charset=UTF-8",
         std::string(nul_page, sizeof nul_page - 1), "ab\nc"},
        {"invalid UTF-8 under a UTF-8 header", "text/html; charset=UTF-8",
         "<p>caf\xE9 \xFF\xC3</p><p>x</p><p>links</p>", "caf\uFFFD \uFFFD\uFFFD\nx"},
        {"invalid UTF-8 with no charset anywhere", "text/html",
         "<p>caf\xE9 \xFF</p><p>x</p><p>links</p>", "café ÿ\nx"},
        {"UTF-8 byte-order mark under a Latin-1 header", "text/html; charset=ISO-8859-1",
         "\xEF\xBB\xBF<p>Ação</p><p>x</p><p>links</p>", "Ação\nx"},
        {"UTF-16LE byte-order mark under a UTF-8 header", "text/html; charset=UTF-8", utf16_page,
         "Ação\nx"},
    };
    for (const auto& row : rows)
        check_extreme_page(row);
}

}  // namespace

namespace {

// The body written in pieces of `piece` bytes, each its own TLS record, so that the read that
// follows the body meets every cut.
void write_in_pieces(tls_peer& peer, std::string_view body, std::size_t piece)
{
    for (std::size_t at = 0; at < body.size(); at += piece)
        if (!peer.write(body.substr(at, piece)))
            return;
}

std::string text_or_report(const outcome& result)
{
    return result.failed ? "report: " + result.failure : result.text.utf8_string();
}

}  // namespace

// A page read as its bytes arrive in tiny pieces gives what its whole body read at once gives:
// the text or the same report. Only the final answer's body is read: a redirect's body and an
// error page's paragraphs are not the page's.
TEST_F(hostile_server_test, a_body_read_as_it_arrives_gives_the_text_of_the_whole_body)
{
    using namespace std::chrono_literals;
    const std::string utf8_paragraphs =
        repeated("<p>S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 cap\xC3\xADtulo</p>", 60);
    const std::string html = article({"Capítulo 1: Helena", "encontra a carta", "fim"});
    const struct
    {
        const char* name;
        std::string content_type;
        std::string body;  // as the read sees it, decompressed
        std::string coding;
        std::string sent;  // as sent, when compressed
        std::size_t piece;
        summaries::read_limits limits;
    } rows[] = {
        {"characters cut between pieces", "text/html", utf8_paragraphs + "<p>z</p>", "", "", 1, {}},
        {"a <meta> charset after the first pieces",
         "text/html",
         "<head><title>Alfa</title><meta charset=windows-1252></head><p>S\xE3o \x80</p><p>z</p>",
         "",
         "",
         5,
         {}},
        {"windows-1252 past 1024 bytes of UTF-8",
         "text/html",
         utf8_paragraphs + "<p>S\xE3o \x80</p><p>z</p>",
         "",
         "",
         3,
         {}},
        {"gzip cut anywhere",
         "text/html; charset=UTF-8",
         html,
         "gzip",
         zlib_compressed(html, 15 + 16),
         2,
         {}},
        {"br cut anywhere", "text/html; charset=UTF-8", html, "br", brotli_compressed(html), 3, {}},
        {"a read that runs out of time over many pieces",
         "text/html",
         repeated("<p>paragraph", 400'000),
         "",
         "",
         4096,
         {10ms}},
        {"a read that runs out of memory",
         "text/html",
         repeated("<p><b>x", 200'000),
         "",
         "",
         4096,
         {summaries::read_limits{}.cpu_time, 4 * mebibyte}},
    };
    for (const auto& row : rows) {
        raw_tls_server server([&row](tls_peer& peer, const std::string&) {
            const std::string& sent = row.coding.empty() ? row.body : row.sent;
            std::vector<std::string> headers{"Content-Type: " + row.content_type,
                                             "Content-Length: " + std::to_string(sent.size())};
            if (!row.coding.empty())
                headers.push_back("Content-Encoding: " + row.coding);
            peer.write(response_head(200, headers));
            write_in_pieces(peer, sent, row.piece);
            peer.wait_for_hang_up();
        });
        auto settings = server.settings();
        settings.read = row.limits;
        const outcome result = fetch(settings);
        print_row(row.name, result);
        const std::string whole = [&] {
            try {
                return summaries::page_text(row.body, row.content_type, row.limits).utf8_string();
            } catch (const std::runtime_error& failure) {
                return "report: " + std::string(failure.what());
            }
        }();
        EXPECT_EQ(text_or_report(result), whole) << row.name;
    }
}

TEST_F(hostile_server_test, only_the_final_answer_of_a_page_is_read)
{
    const std::string redirect_page = article({"O redirecionamento", "não é a página", "x"});
    const std::string final_page = article({"Capítulo 1: Helena", "encontra a carta", "fim"});
    raw_tls_server server([&](tls_peer& peer, const std::string& first_head) {
        for (std::string head = first_head; !head.empty(); head = peer.read_request()) {
            const bool final = tls_peer::path_of(head).ends_with("/final/");
            const std::string& body = final ? final_page : redirect_page;
            peer.write(response_head(final ? 200 : 302,
                                     {"Content-Type: text/html; charset=UTF-8", "Location: /final/",
                                      "Content-Length: " + std::to_string(body.size())}));
            write_in_pieces(peer, body, 7);
        }
    });
    const outcome redirected = fetch(server.settings());
    print_row("a redirect with paragraphs", redirected);
    EXPECT_EQ(text_or_report(redirected), summaries::page_text(final_page, "").utf8_string());

    raw_tls_server missing([&](tls_peer& peer, const std::string&) {
        peer.write(response_head(404, {"Content-Type: text/html; charset=UTF-8",
                                       "Content-Length: " + std::to_string(final_page.size())}));
        write_in_pieces(peer, final_page, 7);
        peer.wait_for_hang_up();
    });
    const outcome not_found = fetch(missing.settings());
    print_row("a 404 with paragraphs", not_found);
    EXPECT_EQ(text_or_report(not_found), "");
    EXPECT_NE(not_found.out.find("Erro durante a solicitação HTTP: 404"), std::string::npos);
}
