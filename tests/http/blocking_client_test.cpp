// The SDK's blocking HTTP client against the real lighttpd rig.
#include "support/http_server.hpp"

#include "vesk_net/http.hpp"
#include "vesk_net/tls.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

using namespace std::chrono_literals;
using tarvel::testing::GitHttpServer;
namespace http = vesk_net::http;

namespace {

using Clock = std::chrono::steady_clock;

// A GET of `url`, built member by member: g++ 12 warns about the members a designated initializer
// leaves out.
http::Request get(std::string url, std::optional<std::chrono::milliseconds> header_time_limit = std::nullopt) {
    http::Request request;
    request.url = std::move(url);
    request.header_time_limit = header_time_limit;
    return request;
}

class BlockingClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new GitHttpServer;
        server->add_cgi("echo",
                        "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                        "printf '%s\\n%s\\n%s\\n' \"$HTTP_USER_AGENT\" \"$HTTP_AUTHORIZATION\" \"$REQUEST_METHOD\"\n"
                        "cat\n");
        server->add_cgi("stall", "#!/bin/sh\nexec sleep 30\n");
        server->add_cgi("late-end", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nlast line\\n'\nsleep 0.05\n");
        server->add_cgi("stall-body",
                        "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nfirst\\n'\nexec sleep 30\n");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    static http::BlockingClient client(std::chrono::milliseconds request = 30s, std::chrono::milliseconds idle = 30s,
                                       std::optional<vesk_net::tls::Certificate> root = std::nullopt) {
        auto builder = http::blocking_client();
        builder.request_timeout(request).body_idle_timeout(idle).user_agent("git/vesk");
        if (root) builder.add_root_certificate(*root);
        auto built = builder.build();
        EXPECT_TRUE(built.has_value());
        return std::move(*built);
    }

    static std::string read_all(http::Response& response, std::size_t piece) {
        std::string body;
        std::vector<char> buffer(piece);
        for (;;) {
            auto count = response.read(buffer);
            EXPECT_TRUE(count.has_value()) << (count ? "" : count.error().text);
            if (!count || *count == 0) return body;
            body.append(buffer.data(), *count);
        }
    }

    static vesk_net::tls::Certificate root(int ca) {
        std::ifstream in(server->ca_file(ca));
        std::stringstream pem;
        pem << in.rdbuf();
        auto certificates = vesk_net::tls::parse_pem_certificates(pem.str());
        EXPECT_TRUE(certificates && certificates->size() == 1);
        return certificates->front();
    }

    static GitHttpServer* server;
};

GitHttpServer* BlockingClient::server = nullptr;

// Git's client stops reading at the last packet it needs, and the server's program ends the
// response a moment later: the next request still goes over the same connection.
TEST_F(BlockingClient, AResponseLeftBeforeItsLateEndKeepsItsConnection) {
    auto shared = client();
    {
        auto listing = shared.send(get(server->http_url("cgi/late-end")));
        ASSERT_TRUE(listing.has_value()) << listing.error().text;
        std::vector<char> buffer(64);
        auto count = listing->read(buffer);
        ASSERT_TRUE(count.has_value()) << count.error().text;
        EXPECT_EQ(std::string_view(buffer.data(), *count), "last line\n");
    }
    {
        auto next = shared.send(get(server->http_url("cgi/echo")));
        ASSERT_TRUE(next.has_value()) << next.error().text;
        EXPECT_FALSE(read_all(*next, 4096).empty());
    }
    EXPECT_EQ(shared.connections_opened(), 1);
}

TEST_F(BlockingClient, BodyArrivesWholeInAnyPieceSize) {
    std::string content(3 << 20, '\0');
    std::mt19937 random(7);
    for (auto& c : content) c = static_cast<char>(random());
    std::ofstream(server->folder() / "www" / "blob.bin", std::ios::binary) << content;
    for (std::size_t piece : {7u, 65536u, 1u << 20}) {
        auto response = client().send(get(server->http_url("blob.bin")));
        ASSERT_TRUE(response.has_value()) << response.error().text;
        EXPECT_EQ(response->status(), 200);
        EXPECT_TRUE(read_all(*response, piece) == content) << piece;
    }
}

TEST_F(BlockingClient, SendsUserAgentAuthorizationAndBody) {
    std::string secret = "s3cret-Pw0rd";
    http::Request request{.method = http::Method::Post,
                          .url = server->http_url("cgi/echo"),
                          .headers = {{"Content-Type", "text/plain"}},
                          .body = std::make_shared<const std::string>("posted bytes"),
                          .basic_auth = http::BasicAuth{"alice", secret},
                          .header_time_limit = std::nullopt};
    auto response = client().send(std::move(request));
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(read_all(*response, 4096), "git/vesk\nBasic YWxpY2U6czNjcmV0LVB3MHJk\nPOST\nposted bytes");
}

TEST_F(BlockingClient, RedirectsReachTheCaller) {
    auto response = client().send(get(server->http_url("moved/public.git/info/refs")));
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->status(), 301);
    EXPECT_TRUE(response->headers().value("Location").has_value());
}

TEST_F(BlockingClient, TimeLimitsForHeadersAndASilentBody) {
    auto start = Clock::now();
    auto stalled = client(800ms).send(get(server->http_url("cgi/stall")));
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().kind, http::ErrorKind::TimedOut);
    EXPECT_LT(Clock::now() - start, 10s);

    auto header_limit = client(30s).send(get(server->http_url("cgi/stall"), 500ms));
    ASSERT_FALSE(header_limit.has_value());
    EXPECT_EQ(header_limit.error().kind, http::ErrorKind::TimedOut);

    auto body = client(30s, 800ms).send(get(server->http_url("cgi/stall-body")));
    ASSERT_TRUE(body.has_value()) << body.error().text;
    std::vector<char> buffer(64);
    auto first = body->read(buffer);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::string(buffer.data(), *first), "first\n");
    start = Clock::now();
    auto silent = body->read(buffer);
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().kind, http::ErrorKind::TimedOut);
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(BlockingClient, CertificatesAndUnreachableHosts) {
    struct Case {
        int server_ca;
        std::optional<int> root_ca;
        std::optional<http::ErrorKind> failure;
    };
    for (const auto& c : std::vector<Case>{
             {1, std::nullopt, http::ErrorKind::Certificate},
             {1, 1, std::nullopt},
             {2, 1, http::ErrorKind::Certificate},
             {2, 2, std::nullopt},
         }) {
        auto response = client(30s, 30s, c.root_ca ? std::optional(root(*c.root_ca)) : std::nullopt)
                            .send(get(server->https_url(c.server_ca, "www-missing")));
        if (c.failure) {
            ASSERT_FALSE(response.has_value()) << c.server_ca;
            EXPECT_EQ(response.error().kind, *c.failure) << c.server_ca;
        } else {
            ASSERT_TRUE(response.has_value()) << c.server_ca << ": " << response.error().text;
            EXPECT_EQ(response->status(), 404);
        }
    }
    auto refused = client().send(get("http://127.0.0.1:1/"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, http::ErrorKind::Connect);
}

}  // namespace
