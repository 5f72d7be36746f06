// Debian's nginx, started by the test on loopback as its own process, with its own configuration
// and files in a temporary folder, serving a static site over HTTPS and HTTP/2 with the test
// certificates: a real server's redirects, errors and connection handling, not ones we wrote.
#pragma once

#include "support/files.h"
#include "support/loopback.h"
#include "support/test_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

class nginx_site
{
public:
    // `files` maps paths under the site's root to their contents. `extra` is added to each server
    // block. Two servers share the root: the plain one, and one that ends every connection after
    // one answer, which over HTTP/2 is a GOAWAY after every answer.
    nginx_site(const std::map<std::string, std::string>& files, const std::string& extra)
        : folder(new_temporary_folder("nginx"))
    {
        for (const auto& [path, content] : files) {
            const std::filesystem::path file = folder / "site" / path;
            std::filesystem::create_directories(file.parent_path());
            write_file(file, content);
        }
        std::filesystem::create_directories(folder / "temp");
        std::string last_log;
        for (int attempt = 0; attempt < 5; ++attempt) {
            ports = free_ports();
            write_file(folder / "nginx.conf", configuration(extra));
            if (start())
                return;
            last_log = read_file(folder / "error.log");
        }
        std::filesystem::remove_all(folder);
        throw std::runtime_error("nginx did not start: " + last_log);
    }

    ~nginx_site()
    {
        stop();
        std::filesystem::remove_all(folder);
    }

    nginx_site(const nginx_site&) = delete;
    nginx_site& operator=(const nginx_site&) = delete;

    enum class server { plain, one_answer_per_connection };

    summaries::site_settings settings(server which) const
    {
        return loopback_site(ports[static_cast<int>(which)]);
    }

    // One line per request the server answered: "protocol status path".
    std::vector<std::string> log(server which) const
    {
        const std::string text = read_file(folder / log_name(which));
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    // Where a test finds nginx: scripts/test installs Debian's package.
    static std::string program()
    {
        for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"})
            if (::access(candidate, X_OK) == 0)
                return candidate;
        throw std::runtime_error("nginx is not installed (Debian package nginx)");
    }

private:
    // Ports the kernel just handed out on loopback; nginx is told to listen on them.
    static std::array<int, 2> free_ports()
    {
        std::array<int, 2> chosen{};
        std::array<int, 2> sockets{};
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            sockets[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback_address();
            socklen_t length = sizeof address;
            if (sockets[i] < 0 ||
                ::bind(sockets[i], reinterpret_cast<sockaddr*>(&address), length) != 0 ||
                ::getsockname(sockets[i], reinterpret_cast<sockaddr*>(&address), &length) != 0)
                throw std::runtime_error("nginx site: no free port");
            chosen[i] = ntohs(address.sin_port);
        }
        for (const int socket : sockets)
            ::close(socket);
        return chosen;
    }

    static std::string log_name(server which)
    {
        return which == server::plain ? "plain.log" : "one-answer.log";
    }

    std::string server_block(server which, const std::string& extra) const
    {
        const std::string dir = folder.string();
        return "    server {\n"
               "        listen 127.0.0.1:" +
               std::to_string(ports[static_cast<int>(which)]) +
               " ssl http2;\n"
               "        ssl_certificate " +
               cert_path("server.pem") +
               ";\n"
               "        ssl_certificate_key " +
               cert_path("server.key") +
               ";\n"
               "        root " +
               dir + "/site;\n        access_log " + dir + "/" + log_name(which) + " requests;\n" +
               (which == server::one_answer_per_connection ? "        keepalive_requests 1;\n"
                                                           : "") +
               extra + "    }\n";
    }

    // One process, no master and no user switch, everything it writes inside the folder.
    std::string configuration(const std::string& extra) const
    {
        const std::string dir = folder.string();
        std::string temp_paths;
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            temp_paths +=
                std::string("    ") + kind + "_temp_path " + dir + "/temp/" + kind + ";\n";
        return "daemon off;\nmaster_process off;\nworker_processes 1;\n"
               "pid " +
               dir + "/nginx.pid;\nerror_log " + dir +
               "/error.log warn;\n"
               "events { worker_connections 64; }\n"
               "http {\n" +
               temp_paths +
               "    log_format requests '$server_protocol $status $request_uri';\n"
               "    types { text/html html; }\n"
               "    default_type text/html;\n" +
               server_block(server::plain, extra) +
               server_block(server::one_answer_per_connection, extra) + "}\n";
    }

    bool start()
    {
        const std::string nginx = program();
        const std::string prefix = folder.string() + "/";
        const std::string config = (folder / "nginx.conf").string();
        const std::string error_log = (folder / "error.log").string();
        std::vector<std::string> arguments{nginx, "-p", prefix, "-c", config, "-e", error_log};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&process, nginx.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("nginx site: cannot start " + nginx);

        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(60 * memory_checker_slowdown());
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(process, &status, WNOHANG) == process) {
                process = -1;
                return false;  // a port taken meanwhile, most likely
            }
            if (std::all_of(ports.begin(), ports.end(), accepts_connections))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return false;
    }

    static bool accepts_connections(int port)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback_address(port);
        const bool connected =
            ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(socket);
        return connected;
    }

    void stop()
    {
        if (process <= 0)
            return;
        ::kill(process, SIGTERM);
        int status = 0;
        ::waitpid(process, &status, 0);
        process = -1;
    }

    std::filesystem::path folder;
    std::array<int, 2> ports{};
    pid_t process = -1;
};

}  // namespace testing_support
