// libgit2's real call order over our subtransport adapter, with an in-process subtransport whose
// streams are pipes to the git CLI's own upload-pack and receive-pack.
#include "git_service_process.hpp"
#include "support/temp_repo.hpp"
#include "transport/error_handover.hpp"
#include "transport/smart_subtransport.hpp"

#include "app/core/git_handles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace tarvel;
using tarvel::testing::GitServiceProcess;
using tarvel::testing::TempRepo;
using tarvel::testing::trimmed;

namespace {

std::vector<std::string> calls;

const char* service_name(SmartService service) {
    switch (service) {
        case SmartService::UploadPackList: return "upload-pack-ls";
        case SmartService::UploadPack: return "upload-pack";
        case SmartService::ReceivePackList: return "receive-pack-ls";
        case SmartService::ReceivePack: return "receive-pack";
    }
    return "?";
}

// What a test makes the far end do.
struct Script {
    std::optional<LibraryError> action_failure;
    std::optional<IoError> read_failure;
    std::optional<LibraryError> close_failure;
};
Script script;

// Stateful: one git process serves the listing and the exchange that follows.
class PipeStream : public TransportStream {
public:
    explicit PipeStream(std::vector<std::string> args) : process_(args) {}
    ~PipeStream() override { calls.push_back(fmt::format("stream free (wrote {})", written_)); }
    std::expected<std::size_t, IoError> read(std::span<char> buffer) override {
        if (script.read_failure) return std::unexpected(*script.read_failure);
        const long got = process_.read(buffer);
        if (got < 0) return std::unexpected(IoError{IoErrorKind::Other, "pipe read failed"});
        return static_cast<std::size_t>(got);
    }
    std::expected<std::size_t, IoError> write(std::span<const char> bytes) override {
        // Taking at most 5 bytes at a time checks that the adapter hands over the rest.
        const long put = process_.write(bytes.first(std::min<std::size_t>(bytes.size(), 5)));
        if (put < 0) return std::unexpected(IoError{IoErrorKind::BrokenPipe, "pipe closed"});
        written_.append(bytes.data(), static_cast<std::size_t>(put));
        return static_cast<std::size_t>(put);
    }

private:
    GitServiceProcess process_;
    std::string written_;
};

// Stateless: a listing answers with the service header and the advertisement; a service request
// collects what libgit2 writes and runs the service on the first read, as an HTTP POST would.
class RpcStream : public TransportStream {
public:
    RpcStream(std::string program, std::string path, SmartService service)
        : program_(std::move(program)), path_(std::move(path)), listing_(is_listing_service(service)) {}
    ~RpcStream() override { calls.push_back("stream free"); }
    std::expected<std::size_t, IoError> read(std::span<char> buffer) override {
        if (!process_) start();
        if (!header_.empty()) {
            const std::size_t n = std::min(buffer.size(), header_.size());
            std::copy_n(header_.begin(), n, buffer.begin());
            header_.erase(0, n);
            return n;
        }
        const long got = process_->read(buffer);
        if (got < 0) return std::unexpected(IoError{IoErrorKind::Other, "pipe read failed"});
        return static_cast<std::size_t>(got);
    }
    std::expected<std::size_t, IoError> write(std::span<const char> bytes) override {
        if (process_) return std::unexpected(IoError{IoErrorKind::Other, "request already sent"});
        body_.append(bytes.data(), bytes.size());
        return bytes.size();
    }

private:
    void start() {
        std::vector<std::string> args{program_, "--stateless-rpc"};
        if (listing_) {
            args.push_back("--advertise-refs");
            const std::string line = fmt::format("# service=git-{}\n", program_);
            header_ = fmt::format("{:04x}{}0000", line.size() + 4, line);
        }
        args.push_back(path_);
        process_.emplace(args);
        process_->write(body_);
        process_->close_input();
    }
    std::string program_, path_;
    bool listing_;
    std::string body_, header_;
    std::optional<GitServiceProcess> process_;
};

class FakeSubtransport : public SmartSubtransport {
public:
    explicit FakeSubtransport(bool rpc) : rpc_(rpc) {}
    ~FakeSubtransport() override { calls.push_back("free"); }
    std::expected<std::unique_ptr<TransportStream>, LibraryError> action(std::string_view url,
                                                                         SmartService service) override {
        calls.push_back(fmt::format("action {}", service_name(service)));
        if (script.action_failure) return std::unexpected(*script.action_failure);
        const std::string path(url.substr(url.find("://") + 3));
        const bool upload = service == SmartService::UploadPackList || service == SmartService::UploadPack;
        const std::string program = upload ? "upload-pack" : "receive-pack";
        if (rpc_) return std::make_unique<RpcStream>(program, path, service);
        return std::make_unique<PipeStream>(std::vector<std::string>{program, path});
    }
    std::expected<void, LibraryError> close() override {
        calls.push_back("close");
        if (script.close_failure) return std::unexpected(*script.close_failure);
        return {};
    }

private:
    bool rpc_;
};

int stateful_entry(git_transport** out, git_remote* owner, void*) {
    calls.push_back("factory");
    auto transport = stateful_smart_transport(owner, std::make_unique<FakeSubtransport>(false));
    if (!transport) return hand_over_to_libgit2(transport.error());
    *out = transport->release();
    return 0;
}

int stateless_entry(git_transport** out, git_remote* owner, void*) {
    calls.push_back("factory");
    auto transport = stateless_smart_transport(owner, std::make_unique<FakeSubtransport>(true));
    if (!transport) return hand_over_to_libgit2(transport.error());
    *out = transport->release();
    return 0;
}

class SmartSubtransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensure_libgit2();
        static std::once_flag once;
        std::call_once(once, [] {
            ASSERT_EQ(git_transport_register("fake", stateful_entry, nullptr), 0);
            ASSERT_EQ(git_transport_register("fakerpc", stateless_entry, nullptr), 0);
        });
    }
    void SetUp() override {
        calls.clear();
        script = {};
        upstream.commit_file("a.txt", "one\n", "first");
        bare.git(fmt::format("fetch -q {} main:main", upstream.path_text()));
        local.commit_file("b.txt", "local\n", "local work");
        RepositoryHandle::pointer raw = nullptr;
        ASSERT_EQ(git_repository_open(&raw, local.path_text().c_str()), 0);
        repo.reset(raw);
    }

    // The result code; the refspec maps the remote's branches to refs/remotes/x/.
    int fetch_from(const std::string& url) {
        git_remote* raw = nullptr;
        if (int rc = git_remote_create_anonymous(&raw, repo.get(), url.c_str()); rc < 0) return rc;
        RemoteHandle remote(raw);
        const char* spec = "+refs/heads/*:refs/remotes/x/*";
        git_strarray refspecs{const_cast<char**>(&spec), 1};
        return git_remote_fetch(remote.get(), &refspecs, nullptr, nullptr);
    }

    int push_to(const std::string& url) {
        git_remote* raw = nullptr;
        if (int rc = git_remote_create_anonymous(&raw, repo.get(), url.c_str()); rc < 0) return rc;
        RemoteHandle remote(raw);
        const char* spec = "refs/heads/main:refs/heads/pushed";
        git_strarray refspecs{const_cast<char**>(&spec), 1};
        return git_remote_push(remote.get(), &refspecs, nullptr);
    }

    TempRepo upstream;
    TempRepo bare{true};
    TempRepo local;
    RepositoryHandle repo;
};

using Calls = std::vector<std::string>;

TEST_F(SmartSubtransportTest, StatefulFetchReusesTheListingStream) {
    ASSERT_EQ(fetch_from("fake://" + bare.path_text()), 0) << git_error_last()->message;
    EXPECT_EQ(local.git("rev-parse refs/remotes/x/main"), upstream.git("rev-parse main"));
    // Only the listing reaches the subtransport; the negotiation reuses its stream, which is freed
    // once, before close.
    const std::string want = fmt::format("want {}", trimmed(upstream.git("rev-parse main")));
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[3].substr(0, 29), "stream free (wrote 0074" + want.substr(0, 6));
    calls[3] = "stream free";
    EXPECT_EQ(calls, (Calls{"factory", "close", "action upload-pack-ls", "stream free", "close", "close", "free"}));

    // Up to date: nothing is wanted, and the stream carries libgit2's goodbye alone.
    calls.clear();
    ASSERT_EQ(fetch_from("fake://" + bare.path_text()), 0) << git_error_last()->message;
    EXPECT_EQ(calls, (Calls{"factory", "close", "action upload-pack-ls", "stream free (wrote 0000)", "close", "close",
                            "free"}));
}

TEST_F(SmartSubtransportTest, StatefulPushReusesTheListingStream) {
    ASSERT_EQ(push_to("fake://" + bare.path_text()), 0) << git_error_last()->message;
    EXPECT_EQ(bare.git("rev-parse pushed"), local.git("rev-parse main"));
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ((Calls{calls[0], calls[1], calls[2]}), (Calls{"factory", "close", "action receive-pack-ls"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "free"), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("action"); }), 1);
    EXPECT_GE(std::count(calls.begin(), calls.end(), "close"), 2);
    EXPECT_EQ(calls.back(), "free");
}

TEST_F(SmartSubtransportTest, StatelessFetchAsksForEveryRequest) {
    ASSERT_EQ(fetch_from("fakerpc://" + bare.path_text()), 0) << git_error_last()->message;
    EXPECT_EQ(local.git("rev-parse refs/remotes/x/main"), upstream.git("rev-parse main"));
    EXPECT_EQ(calls.front(), "factory");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "action upload-pack-ls"), 1);
    EXPECT_GE(std::count(calls.begin(), calls.end(), "action upload-pack"), 1);
    // Every stream is freed; the subtransport goes last.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stream free"),
              std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("action"); }));
    EXPECT_EQ(calls.back(), "free");
}

TEST_F(SmartSubtransportTest, StatelessPush) {
    ASSERT_EQ(push_to("fakerpc://" + bare.path_text()), 0) << git_error_last()->message;
    EXPECT_EQ(bare.git("rev-parse pushed"), local.git("rev-parse main"));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "action receive-pack"), 1);
}

TEST_F(SmartSubtransportTest, FailuresReachLibgit2WithTheirClassAndCode) {
    struct Case {
        const char* name;
        Script script;
        int code;
        int error_class;
        const char* message;
    };
    const Case cases[] = {
        {"action", {LibraryError{"authentication failed", GIT_ERROR_NET, GIT_EAUTH}, {}, {}}, GIT_EAUTH, GIT_ERROR_NET,
         "authentication failed"},
        {"action, no class", {LibraryError{"SSH: refused", 0, GIT_ERROR}, {}, {}}, GIT_ERROR, GIT_ERROR_NONE, "SSH: refused"},
        {"action, unknown class", {LibraryError{"odd", 99, GIT_ECERTIFICATE}, {}, {}}, GIT_ECERTIFICATE, GIT_ERROR_NONE, "odd"},
        {"read", {{}, IoError{IoErrorKind::TimedOut, "SSH read timed out"}, {}}, GIT_ERROR, GIT_ERROR_NET,
         "SSH read timed out"},
        {"close", {{}, {}, LibraryError{"close refused", GIT_ERROR_SSH, GIT_ERROR}}, GIT_ERROR, GIT_ERROR_SSH, "close refused"},
    };
    for (const auto& c : cases) {
        calls.clear();
        script = c.script;
        EXPECT_EQ(fetch_from("fake://" + bare.path_text()), c.code) << c.name;
        const git_error* last = git_error_last();
        ASSERT_NE(last, nullptr) << c.name;
        EXPECT_EQ(last->klass, c.error_class) << c.name;
        EXPECT_STREQ(last->message, c.message) << c.name;
        EXPECT_EQ(calls.back(), "free") << c.name;
    }
}

TEST_F(SmartSubtransportTest, UrlThatIsNotUtf8IsRefusedBeforeTheSubtransport) {
    EXPECT_EQ(fetch_from("fake://" + bare.path_text() + "/\xff"), GIT_ERROR);
    EXPECT_STREQ(git_error_last()->message, "remote URL is not valid UTF-8");
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("action"); }), 0);
}

}  // namespace
