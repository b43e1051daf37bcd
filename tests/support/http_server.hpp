#pragma once
// A real smart-HTTP server on loopback: lighttpd in the foreground running `git http-backend` as
// CGI, with Basic authentication on /git/private/, two HTTPS ports whose certificates come from two
// throwaway CAs, a redirect under /moved/ and CGI scripts of the test's own under /cgi/.

#include "support/temp_repo.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tarvel::testing {

class GitHttpServer {
public:
    // User and password accepted on /git/private/.
    static constexpr std::string_view user = "alice";
    static constexpr std::string_view password = "s3cret-Pw0rd";

    GitHttpServer();
    ~GitHttpServer();
    GitHttpServer(const GitHttpServer&) = delete;
    GitHttpServer& operator=(const GitHttpServer&) = delete;

    bool running() const { return pid_ > 0; }
    // "http://127.0.0.1:<port>/<path>".
    std::string http_url(std::string_view path) const;
    // The HTTPS port whose certificate CA 1 (or 2) signed.
    std::string https_url(int ca, std::string_view path) const;
    std::filesystem::path ca_file(int ca) const;

    // A bare repository under the project root (`relative` like "public.git" or "private/r.git"),
    // seeded with one commit on main; pushes over HTTP are allowed into it.
    std::string create_repository(const std::string& relative) const;
    std::filesystem::path repository(const std::string& relative) const { return dir_.path() / "repos" / relative; }
    // An executable script served as /cgi/<name>; RIG names the server's folder, and a helper
    // `backend` execs git http-backend for the project root.
    void add_cgi(const std::string& name, std::string_view script) const;
    // An executable script anywhere in the server's folder, for credential helpers.
    std::filesystem::path add_script(const std::string& name, std::string_view script) const;
    std::filesystem::path folder() const { return dir_.path(); }
    std::string access_log() const;

private:
    void make_certificates() const;
    void write_config() const;
    bool start();
    bool wait_until_ready() const;
    void stop();

    TempDir dir_;
    int http_port_ = 0;
    int https_ports_[2] = {0, 0};
    pid_t pid_ = -1;
};

}  // namespace tarvel::testing
