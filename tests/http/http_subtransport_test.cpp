// The subtransport and its streams driven directly, as libgit2 would, against the lighttpd rig.
#include "transport/http/http_subtransport.hpp"
#include "git/shell_quote.hpp"
#include "support/http_server.hpp"
#include "transport/http/http_client_config.hpp"

#include "http_test_support.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace tarvel;
using tarvel::testing::GitHttpServer;
using tarvel::testing::TempRepo;

namespace {

class HttpSubtransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new GitHttpServer;
        server->create_repository("public.git");
        server->create_repository("private/r.git");
        calls = server->folder() / "helper-calls.txt";
        helper = server->add_script(
            "counting", "#!/bin/sh\n[ \"$1\" = get ] || exit 0\necho called >> " + single_quoted(calls.string()) +
                            "\necho username=alice\necho password=" + std::string(GitHttpServer::password) + "\n");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    static CredentialScope scope(const std::string& url) {
        auto parsed = build_credential_scope(url, config_snapshot(TempRepo()).get());
        EXPECT_TRUE(parsed && *parsed);
        CredentialScope built = **parsed;
        built.helpers = {helper.string()};
        return built;
    }

    static HttpSubtransport subtransport(std::vector<std::string> urls, HttpLimits limits = {}) {
        std::vector<CredentialScope> scopes;
        for (const auto& url : urls) scopes.push_back(scope(url));
        auto client = build_http_client(config_snapshot(TempRepo()).get(), limits);
        EXPECT_TRUE(client.has_value());
        return HttpSubtransport(std::move(scopes), std::move(*client), limits);
    }

    static std::size_t requests_logged() {
        auto log = server->access_log();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    static GitHttpServer* server;
    static std::filesystem::path calls;
    static std::filesystem::path helper;
};

GitHttpServer* HttpSubtransportTest::server = nullptr;
std::filesystem::path HttpSubtransportTest::calls;
std::filesystem::path HttpSubtransportTest::helper;

std::string error_of(const std::expected<std::unique_ptr<TransportStream>, LibraryError>& result) {
    return result ? "" : result.error().message;
}

TEST_F(HttpSubtransportTest, OneOperationPerSubtransport) {
    auto url = server->http_url("git/private/r.git");
    auto transport = subtransport({url});
    std::filesystem::remove(calls);
    auto first = transport.action(url, SmartService::UploadPackList);
    ASSERT_TRUE(first.has_value()) << error_of(first);
    // The second listing reuses the operation and so its credentials: the helper ran once.
    auto second = transport.action(url, SmartService::UploadPackList);
    ASSERT_TRUE(second.has_value()) << error_of(second);
    std::ifstream in(calls);
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'), 1);

    auto other = transport.action(server->http_url("git/public.git"), SmartService::UploadPackList);
    EXPECT_EQ(error_of(other), "Git HTTP remote changed during an operation");
    EXPECT_EQ(other.error().error_class, GIT_ERROR_NET);
    EXPECT_TRUE(transport.close().has_value());
}

TEST_F(HttpSubtransportTest, FirstActionRefusals) {
    auto url = server->http_url("git/public.git");
    struct Case {
        std::string scope_url;
        std::string action_url;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {url, "not a url", "invalid Git HTTP URL"},
             {url, url + "/", "Git HTTP remote has no matching credential scope"},
             {url, url + "#top", "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password"},
             {url, "ftp://127.0.0.1/r.git",
              "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password"},
         }) {
        auto transport = subtransport({c.scope_url});
        EXPECT_EQ(error_of(transport.action(c.action_url, SmartService::UploadPackList)), c.message) << c.action_url;
    }
    auto unscoped = subtransport({});
    EXPECT_EQ(error_of(unscoped.action(url, SmartService::UploadPackList)),
              "Git HTTP remote has no matching credential scope");
}

TEST_F(HttpSubtransportTest, StreamStates) {
    auto url = server->http_url("git/public.git");
    auto transport = subtransport({url});
    auto listing = transport.action(url, SmartService::UploadPackList);
    ASSERT_TRUE(listing.has_value()) << error_of(listing);
    char byte = 0;
    EXPECT_EQ((*listing)->write(std::span<const char>(&byte, 1)).error().text, "Git HTTP request already sent");

    auto service = transport.action(url, SmartService::UploadPack);
    ASSERT_TRUE(service.has_value());
    std::size_t before = requests_logged();
    EXPECT_EQ((*service)->read(std::span<char>()), 0u);  // an empty read sends nothing
    EXPECT_EQ(requests_logged(), before);
    std::string request = "0000";
    EXPECT_EQ((*service)->write(request), 4u);
    std::vector<char> buffer(512);
    auto answered = (*service)->read(buffer);
    EXPECT_TRUE(answered.has_value());  // an empty negotiation still gets an answer
    EXPECT_EQ((*service)->write(request).error().text, "Git HTTP request already sent");
}

TEST_F(HttpSubtransportTest, UploadAndResponseLimits) {
    auto url = server->http_url("git/public.git");
    auto transport = subtransport({url});
    auto service = transport.action(url, SmartService::ReceivePack);
    ASSERT_TRUE(service.has_value());
    std::string mebibyte(1 << 20, 'x');
    for (int i = 0; i < 256; ++i) ASSERT_EQ((*service)->write(mebibyte), mebibyte.size()) << i;
    char byte = 'x';
    auto over = (*service)->write(std::span<const char>(&byte, 1));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().text, "Git HTTP upload exceeds 256 MiB");

    HttpLimits small;
    small.response_bytes = 20;
    auto limited = subtransport({url}, small);
    auto listing = limited.action(url, SmartService::UploadPackList);
    ASSERT_TRUE(listing.has_value()) << error_of(listing);
    std::vector<char> piece(10);
    EXPECT_EQ((*listing)->read(piece), 10u);
    EXPECT_EQ((*listing)->read(piece), 10u);  // exactly the limit is fine
    auto beyond = (*listing)->read(piece);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().text, "Git HTTP response exceeds 2 GiB");
}

}  // namespace
