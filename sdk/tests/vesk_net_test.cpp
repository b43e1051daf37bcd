#include "vesk_net/response_headers.hpp"
#include "vesk_net/tls.hpp"
#include "vesk_net/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vesk_net::Url;
using vesk_net::http::ResponseHeaders;

ResponseHeaders collect(std::initializer_list<std::string_view> lines) {
    ResponseHeaders headers;
    for (auto line : lines) headers.add_line(line);
    return headers;
}

TEST(ResponseHeaders, StatusFieldsAndCompletion) {
    auto headers =
        collect({"HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Bearer realm=\"x\"\r\n",
                 "Content-Type:  text/plain \r\n", "www-authenticate: Basic realm=\"git test\"\r\n", "\r\n"});
    EXPECT_TRUE(headers.complete());
    EXPECT_EQ(headers.status(), 401);
    EXPECT_EQ(headers.values("WWW-Authenticate"),
              (std::vector<std::string>{"Bearer realm=\"x\"", "Basic realm=\"git test\""}));
    EXPECT_EQ(headers.value("content-type"), "text/plain");
    EXPECT_EQ(headers.value("Location"), std::nullopt);
}

TEST(ResponseHeaders, InterimResponsesAreForgotten) {
    auto headers = collect({"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n"});
    EXPECT_FALSE(headers.complete());
    for (auto line : {"HTTP/2 200 \r\n", "content-type: application/x-git-upload-pack-result\r\n", "\r\n"})
        headers.add_line(line);
    EXPECT_TRUE(headers.complete());
    EXPECT_EQ(headers.status(), 200);
    EXPECT_EQ(headers.value("X-Interim"), std::nullopt);
    EXPECT_EQ(headers.value("Content-Type"), "application/x-git-upload-pack-result");
}

TEST(ResponseHeaders, OddLines) {
    struct Case {
        std::vector<std::string_view> lines;
        int status;
        std::size_t fields;
    };
    for (const auto& c : std::vector<Case>{
             {{"HTTP/1.1 20 Short\r\n", "\r\n"}, 0, 0},
             {{"HTTP/1.1 abc\r\n", "\r\n"}, 0, 0},
             {{"HTTP/1.1 200 OK\r\n", "no colon here\r\n", ": no name\r\n", "\r\n"}, 200, 0},
             {{"HTTP/1.1 200 OK\r\n", "X-A: one\r\n", "  two\r\n", "\r\n"}, 200, 1},
             {{"HTTP/1.1 200 OK\r\n", "\r\n", "X-Trailer: late\r\n"}, 200, 0},
         }) {
        ResponseHeaders headers;
        for (auto line : c.lines) headers.add_line(line);
        EXPECT_EQ(headers.status(), c.status);
        EXPECT_EQ(headers.fields().size(), c.fields);
    }
    auto folded = collect({"HTTP/1.1 200 OK\r\n", "X-A: one\r\n", "\t two\r\n", "\r\n"});
    EXPECT_EQ(folded.value("x-a"), "one two");
}

TEST(Url, Parts) {
    struct Case {
        std::string_view text;
        std::string scheme, host, path, origin;
        std::optional<std::string> username;
        std::optional<std::uint16_t> port;
        bool password, query, fragment;
    };
    for (const auto& c : std::vector<Case>{
             {"https://Example.COM/repo.git",
              "https",
              "example.com",
              "/repo.git",
              "https://example.com",
              {},
              {},
              false,
              false,
              false},
             {"HTTP://h:80/r", "http", "h", "/r", "http://h", {}, {}, false, false, false},
             {"https://u1@h:8443/repo.git", "https", "h", "/repo.git", "https://h:8443", "u1", 8443, false, false,
              false},
             {"https://a%40b%20c@h/r", "https", "h", "/r", "https://h", "a@b c", {}, false, false, false},
             {"https://@h/r", "https", "h", "/r", "https://h", {}, {}, false, false, false},
             {"https://a%0Ab%00@h/r",
              "https",
              "h",
              "/r",
              "https://h",
              std::string("a\nb\0", 4),
              {},
              false,
              false,
              false},
             {"https://100%25%2@h/r", "https", "h", "/r", "https://h", "100%%2", {}, false, false, false},
             {"https://u:p@h/r?x=1#f", "https", "h", "/r", "https://h", "u", {}, true, true, true},
             {"http://127.0.0.1:18080",
              "http",
              "127.0.0.1",
              "/",
              "http://127.0.0.1:18080",
              {},
              18080,
              false,
              false,
              false},
             {"http://[::1]:81/x", "http", "[::1]", "/x", "http://[::1]:81", {}, 81, false, false, false},
         }) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url.has_value()) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->origin(), c.origin) << c.text;
        EXPECT_EQ(url->username(), c.username) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->has_password(), c.password) << c.text;
        EXPECT_EQ(url->has_query(), c.query) << c.text;
        EXPECT_EQ(url->has_fragment(), c.fragment) << c.text;
    }
    for (std::string_view bad :
         std::vector<std::string_view>{"", "not a url", "/local/path", "http://", std::string_view("http://h/\0x", 10)})
        EXPECT_FALSE(Url::parse(bad).has_value()) << bad;
}

TEST(Url, EditedForARequest) {
    auto url = Url::parse("https://u1@h:8443/team/repo.git");
    ASSERT_TRUE(url.has_value());
    ASSERT_TRUE(url->clear_username().has_value());
    ASSERT_TRUE(url->set_path("/team/repo.git/info/refs").has_value());
    ASSERT_TRUE(url->set_query("service=git-upload-pack").has_value());
    EXPECT_EQ(url->text(), "https://h:8443/team/repo.git/info/refs?service=git-upload-pack");
    Url copy = *url;
    ASSERT_TRUE(copy.set_path("/other").has_value());
    EXPECT_EQ(url->path(), "/team/repo.git/info/refs");
    ASSERT_TRUE(copy.set_path("").has_value());
    EXPECT_EQ(copy.path(), "/");
}

// A throwaway self-signed certificate made with the openssl command.
std::string make_certificate_pem() {
    auto dir = std::filesystem::temp_directory_path() / ("vesk-net-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string command = "cd '" + dir.string() +
                          "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                          "-nodes -days 2 -subj /CN=test -keyout k.pem -out c.pem >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir / "c.pem");
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove_all(dir);
    return text.str();
}

TEST(Pem, CertificatesAreFoundAndOtherBlocksSkipped) {
    std::string certificate = make_certificate_pem();
    ASSERT_FALSE(certificate.empty());
    std::string other = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    struct Case {
        std::string text;
        std::size_t count;
    };
    for (const auto& c : std::vector<Case>{
             {"", 0},
             {"just a comment\n", 0},
             {certificate, 1},
             {"# bundle\n" + certificate + "\n" + other + certificate, 2},
             {other, 0},
         }) {
        auto parsed = vesk_net::tls::parse_pem_certificates(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->size(), c.count) << c.text;
    }
    std::string truncated = certificate.substr(0, certificate.size() / 2);
    std::string garbage = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    for (const auto& bad : {truncated, garbage, certificate + truncated})
        EXPECT_FALSE(vesk_net::tls::parse_pem_certificates(bad).has_value()) << bad;
}

}  // namespace
