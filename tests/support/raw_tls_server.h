// A TLS server on loopback that answers each connection with whatever raw bytes a test scripts:
// the misbehaving servers that a well-mannered HTTP library cannot play.
#pragma once

#include "summary_pages.h"
#include "support/loopback.h"
#include "support/test_site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// One accepted connection after its handshake, as the behaviour sees it.
class tls_peer
{
public:
    tls_peer(SSL* ssl, int socket, int stop_fd, std::atomic<int>& requests)
        : ssl(ssl), socket(socket), stop_fd(stop_fd), requests(requests)
    {
    }

    // The request head, up to its blank line; empty when the client sent none.
    std::string read_request()
    {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0)
                return "";
            head.append(buffer, got);
        }
        ++requests;
        return head.substr(0, head.find("\r\n\r\n") + 4);
    }

    // The path of a request head's first line.
    static std::string path_of(std::string_view head)
    {
        const auto start = head.find(' ');
        const auto end = head.find(' ', start + 1);
        if (start == std::string_view::npos || end == std::string_view::npos)
            return "";
        return std::string(head.substr(start + 1, end - start - 1));
    }

    // False once the client has gone or the server is stopping.
    bool write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const int sent = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
            if (sent <= 0)
                return false;
            bytes.remove_prefix(sent);
        }
        return true;
    }

    // Sleeps; false, early, once the client has hung up or the server is stopping.
    bool pause(std::chrono::milliseconds time)
    {
        const auto until = std::chrono::steady_clock::now() + time;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return true;
            pollfd watched[] = {{socket, POLLRDHUP, 0}, {stop_fd, POLLIN, 0}};
            ::poll(watched, 2, static_cast<int>(std::min<long>(left.count(), 50)));
            if (watched[0].revents & (POLLRDHUP | POLLHUP | POLLERR) || watched[1].revents)
                return false;
        }
    }

    // True when the client sends anything within the given time.
    bool client_sends_within(std::chrono::milliseconds time)
    {
        pollfd watched{socket, POLLIN, 0};
        return SSL_pending(ssl) > 0 || ::poll(&watched, 1, static_cast<int>(time.count())) > 0;
    }

    // Waits for the client to hang up, answering nothing.
    void wait_for_hang_up()
    {
        while (pause(std::chrono::seconds(1))) {
        }
    }

    // Keeps the server's one thread on this connection until the server stops: a later
    // connection is accepted by the kernel but never gets its TLS handshake.
    void hold_the_server()
    {
        pollfd watched{stop_fd, POLLIN, 0};
        while (::poll(&watched, 1, -1) < 0) {
        }
    }

    // Ends the connection the polite TLS way: close_notify, then the socket closes.
    void close_cleanly() { SSL_shutdown(ssl); }

    // Makes the coming close a TCP reset, with no close_notify.
    void reset()
    {
        const linger abort_on_close{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    }

private:
    SSL* ssl;
    int socket;
    int stop_fd;
    std::atomic<int>& requests;
};

struct tls_server_options
{
    std::string certificate = "server";  // name.pem and name.key in the test certificate folder
    int max_version = 0;                 // e.g. TLS1_1_VERSION; 0 for the library's newest
    std::string ciphers;                 // TLS 1.2 and older; empty for the library's choice
};

class raw_tls_server
{
public:
    // Runs once the request has been read: a reply before the request would be a different fault
    // than the one a test means to show. A connection that sends no request gets nothing.
    using behaviour = std::function<void(tls_peer&, const std::string& request)>;

    explicit raw_tls_server(behaviour answer, const tls_server_options& options = {})
        : answer(std::move(answer)), context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free)
    {
        if (!context)
            throw std::runtime_error("raw TLS server: no SSL_CTX");
        const std::string name = cert_path(options.certificate);
        if (SSL_CTX_use_certificate_chain_file(context.get(), (name + ".pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context.get(), (name + ".key").c_str(), SSL_FILETYPE_PEM) !=
                1)
            throw std::runtime_error("raw TLS server: cannot load " + name);
        if (options.max_version != 0) {
            // Old protocol versions are only spoken at security level 0.
            SSL_CTX_set_security_level(context.get(), 0);
            SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
            SSL_CTX_set_max_proto_version(context.get(), options.max_version);
        }
        if (!options.ciphers.empty() &&
            SSL_CTX_set_cipher_list(context.get(), options.ciphers.c_str()) != 1)
            throw std::runtime_error("raw TLS server: unknown ciphers " + options.ciphers);

        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback_address();
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("raw TLS server: cannot listen on loopback");
        port_number = ntohs(address.sin_port);
        if (::pipe2(stop_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("raw TLS server: no pipe");
        worker = std::thread([this] { serve(); });
    }

    ~raw_tls_server()
    {
        stopping = true;
        ::write(stop_pipe[1], "x", 1);
        {
            const std::lock_guard lock(mutex);
            if (active_socket >= 0)
                ::shutdown(active_socket, SHUT_RDWR);  // wakes a blocked read or write
        }
        worker.join();
        ::close(listener);
        ::close(stop_pipe[0]);
        ::close(stop_pipe[1]);
    }

    raw_tls_server(const raw_tls_server&) = delete;
    raw_tls_server& operator=(const raw_tls_server&) = delete;

    int port() const { return port_number; }
    summaries::site_settings settings() const
    {
        return loopback_site(port_number, std::chrono::seconds(4));
    }
    std::string base_url() const { return settings().base_url; }

    int connections() const { return accepted; }
    int handshakes() const { return handshaken; }
    int requests() const { return requests_read; }

private:
    void serve()
    {
        // A write to a client that hung up must fail here, not kill the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

        while (!stopping) {
            pollfd watched[] = {{listener, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0 || watched[1].revents)
                break;
            const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0)
                continue;
            ++accepted;
            {
                const std::lock_guard lock(mutex);
                active_socket = socket;
                if (stopping)
                    ::shutdown(socket, SHUT_RDWR);
            }
            serve_one(socket);
            {
                const std::lock_guard lock(mutex);
                active_socket = -1;
            }
            ::close(socket);
        }
    }

    void serve_one(int socket)
    {
        const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
        SSL_set_fd(ssl.get(), socket);
        if (SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return;
        }
        ++handshaken;
        tls_peer peer(ssl.get(), socket, stop_pipe[0], requests_read);
        if (const std::string request = peer.read_request(); !request.empty())
            answer(peer, request);
        ERR_clear_error();
    }

    behaviour answer;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context;
    int listener = -1;
    int port_number = 0;
    int stop_pipe[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::atomic<int> handshaken{0};
    std::atomic<int> requests_read{0};
    std::mutex mutex;
    int active_socket = -1;
    std::thread worker;
};

// An HTTP/1.1 response head; each extra header is one "Name: value" line.
inline std::string response_head(int status, const std::vector<std::string>& headers)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    for (const auto& header : headers)
        head += header + "\r\n";
    return head + "\r\n";
}

}  // namespace testing_support
