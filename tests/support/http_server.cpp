#include "support/http_server.hpp"
#include "git/shell_quote.hpp"
#include "support/poll.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvel::testing {
namespace {

using namespace std::chrono_literals;

// A loopback port that was free a moment ago.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_executable(const std::filesystem::path& path, std::string_view text) {
    write_file(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
}

void run_checked(const std::filesystem::path& dir, const std::string& command) {
    auto result = run_in(dir, command + " >/dev/null 2>&1");
    ASSERT_EQ(result.status, 0) << command;
}

}  // namespace

GitHttpServer::GitHttpServer() {
    // What a developer's or CI's environment may carry must not change the client's trust or route.
    for (const char* name : {"GIT_SSL_CAINFO", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy",
                             "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    make_certificates();
    for (int attempt = 0; attempt < 3 && !running(); ++attempt) {
        http_port_ = free_port();
        https_ports_[0] = free_port();
        https_ports_[1] = free_port();
        write_config();
        if (start() && !wait_until_ready()) stop();
    }
    EXPECT_TRUE(running()) << "lighttpd did not start; see " << (dir_.path() / "lighttpd.out");
}

GitHttpServer::~GitHttpServer() { stop(); }

void GitHttpServer::make_certificates() const {
    auto tls = dir_.path() / "tls";
    std::filesystem::create_directories(tls);
    for (int ca : {1, 2}) {
        std::string n = std::to_string(ca);
        run_checked(
            tls, "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=Test ca" + n +
                     "' -keyout ca" + n + ".key -out ca" + n + ".pem");
        run_checked(
            tls, "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -keyout srv" + n +
                     ".key -out srv" + n + ".csr");
        write_file(
            tls / ("srv" + n + ".ext"),
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        run_checked(tls, "openssl x509 -req -in srv" + n + ".csr -CA ca" + n + ".pem -CAkey ca" + n +
                             ".key -CAcreateserial -days 2 -extfile srv" + n + ".ext -out srv" + n + ".pem");
    }
}

void GitHttpServer::write_config() const {
    const std::string h = dir_.path().string();
    write_file(dir_.path() / "users", std::string(user) + ":" + std::string(password) + "\n");
    std::filesystem::create_directories(dir_.path() / "www");
    std::filesystem::create_directories(dir_.path() / "cgi");
    std::filesystem::create_directories(dir_.path() / "repos");
    std::ostringstream config;
    config << "server.modules = ( \"mod_access\", \"mod_alias\", \"mod_auth\", \"mod_authn_file\", \"mod_setenv\", "
              "\"mod_redirect\", \"mod_cgi\", \"mod_openssl\", \"mod_accesslog\" )\n"
           << "server.document-root = \"" << h << "/www\"\n"
           << "server.bind = \"127.0.0.1\"\n"
           << "server.stream-response-body = 1\n"  // CGI output goes out as it comes, so stalls show
           << "server.port = " << http_port_ << "\n"
           << "server.errorlog = \"" << h << "/error.log\"\n"
           << "accesslog.filename = \"" << h << "/access.log\"\n"
           << "alias.url = ( \"/git/\" => \"/usr/lib/git-core/git-http-backend/\", \"/cgi/\" => \"" << h
           << "/cgi/\" )\n"
           << "url.redirect = ( \"^/moved/(.*)\" => \"/git/$1\" )\n"
           << "$HTTP[\"url\"] =~ \"^/(git|cgi)/\" {\n"
           << "  cgi.assign = ( \"\" => \"\" )\n"
           << "  setenv.add-environment = ( \"GIT_PROJECT_ROOT\" => \"" << h
           << "/repos\", \"GIT_HTTP_EXPORT_ALL\" => \"\", "
              "\"PATH\" => \"/usr/bin:/bin\", \"RIG\" => \""
           << h
           << "\", \"GIT_CONFIG_NOSYSTEM\" => \"1\", "
              "\"HOME\" => \""
           << h << "\" )\n"
           << "}\n"
           << "auth.backend = \"plain\"\n"
           << "auth.backend.plain.userfile = \"" << h << "/users\"\n"
           << "$HTTP[\"url\"] =~ \"^/git/private/\" { auth.require = ( \"\" => ( \"method\" => \"basic\", \"realm\" => "
              "\"git test\", \"require\" => \"valid-user\" ) ) }\n";
    for (int ca : {1, 2})
        config << "$SERVER[\"socket\"] == \"127.0.0.1:" << https_ports_[ca - 1] << "\" { ssl.engine = \"enable\" "
               << "ssl.pemfile = \"" << h << "/tls/srv" << ca << ".pem\" ssl.privkey = \"" << h << "/tls/srv" << ca
               << ".key\" }\n";
    write_file(dir_.path() / "lighttpd.conf", config.str());
    write_executable(dir_.path() / "backend", "#!/bin/sh\nexec /usr/lib/git-core/git-http-backend\n");
}

bool GitHttpServer::start() {
    std::string out = (dir_.path() / "lighttpd.out").string();
    std::string config = (dir_.path() / "lighttpd.conf").string();
    std::vector<std::string> words{"/usr/sbin/lighttpd", "-D", "-f", config};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Only calls that are safe after fork. The server dies with the test process, even when
        // that one crashes before its destructor runs.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        int null = ::open("/dev/null", O_RDONLY);
        int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null < 0 || log < 0) ::_exit(127);
        ::dup2(null, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    pid_ = pid;
    return true;
}

bool GitHttpServer::wait_until_ready() const {
    bool exited = false;  // a port was taken meanwhile
    // The constructor tries three sets of ports, so each try gets a third of the usual wait.
    const bool answering = poll_until(
        [&] {
            int status = 0;
            exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
            return exited || (accepts_connections(http_port_) && accepts_connections(https_ports_[0]) &&
                              accepts_connections(https_ports_[1]));
        },
        20s, 10ms);
    return answering && !exited;
}

void GitHttpServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!poll_until([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, 5s, 5ms)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

std::string GitHttpServer::http_url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + "/" + std::string(path);
}

std::string GitHttpServer::https_url(int ca, std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(https_ports_[ca - 1]) + "/" + std::string(path);
}

std::filesystem::path GitHttpServer::ca_file(int ca) const {
    return dir_.path() / "tls" / ("ca" + std::to_string(ca) + ".pem");
}

std::string GitHttpServer::create_repository(const std::string& relative) const {
    auto bare = repository(relative);
    std::filesystem::create_directories(bare);
    run_checked(bare, "git init -q --bare -b main . && git config http.receivepack true");
    TempRepo seed;
    seed.commit_file("README", "seed\n", "seed");
    run_checked(seed.path(), "git push -q " + single_quoted(bare.string()) + " main");
    return trimmed(seed.git("rev-parse HEAD"));
}

void GitHttpServer::add_cgi(const std::string& name, std::string_view script) const {
    write_executable(dir_.path() / "cgi" / name, script);
}

std::filesystem::path GitHttpServer::add_script(const std::string& name, std::string_view script) const {
    auto path = dir_.path() / "scripts" / name;
    write_executable(path, script);
    return path;
}

std::string GitHttpServer::access_log() const {
    std::ifstream in(dir_.path() / "access.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tarvel::testing
