// libgit2's real call order over our subtransport adapter, with the in-process subtransport whose
// streams are pipes to the git CLI's own upload-pack and receive-pack.
#include "fake_subtransport.hpp"
#include "support/temp_repo.hpp"

#include "git/git_handles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace tarvel;
using namespace tarvel::testing;

namespace {

class SmartSubtransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_fake_transports(); }
    void SetUp() override {
        fake_calls.clear();
        fake_script = {};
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
    ASSERT_EQ(fake_calls.size(), 7u);
    EXPECT_EQ(fake_calls[3].substr(0, 29), "stream free (wrote 0074" + want.substr(0, 6));
    fake_calls[3] = "stream free";
    EXPECT_EQ(fake_calls,
              (Calls{"factory", "close", "action upload-pack-ls", "stream free", "close", "close", "free"}));

    // Up to date: nothing is wanted, and the stream carries libgit2's goodbye alone.
    fake_calls.clear();
    ASSERT_EQ(fetch_from("fake://" + bare.path_text()), 0) << git_error_last()->message;
    EXPECT_EQ(fake_calls, (Calls{"factory", "close", "action upload-pack-ls", "stream free (wrote 0000)", "close",
                                 "close", "free"}));
}

TEST_F(SmartSubtransportTest, StatefulPushReusesTheListingStream) {
    ASSERT_EQ(push_to("fake://" + bare.path_text()), 0) << git_error_last()->message;
    EXPECT_EQ(bare.git("rev-parse pushed"), local.git("rev-parse main"));
    ASSERT_GE(fake_calls.size(), 3u);
    EXPECT_EQ((Calls{fake_calls[0], fake_calls[1], fake_calls[2]}),
              (Calls{"factory", "close", "action receive-pack-ls"}));
    EXPECT_EQ(std::count(fake_calls.begin(), fake_calls.end(), "free"), 1);
    EXPECT_EQ(count_calls("action"), 1);
    EXPECT_GE(std::count(fake_calls.begin(), fake_calls.end(), "close"), 2);
    EXPECT_EQ(fake_calls.back(), "free");
}

TEST_F(SmartSubtransportTest, StatelessFetchAsksForEveryRequest) {
    ASSERT_EQ(fetch_from("fakerpc://" + bare.path_text()), 0) << git_error_last()->message;
    EXPECT_EQ(local.git("rev-parse refs/remotes/x/main"), upstream.git("rev-parse main"));
    EXPECT_EQ(fake_calls.front(), "factory");
    EXPECT_EQ(std::count(fake_calls.begin(), fake_calls.end(), "action upload-pack-ls"), 1);
    EXPECT_GE(std::count(fake_calls.begin(), fake_calls.end(), "action upload-pack"), 1);
    // Every stream is freed; the subtransport goes last.
    EXPECT_EQ(std::count(fake_calls.begin(), fake_calls.end(), "stream free"), count_calls("action"));
    EXPECT_EQ(fake_calls.back(), "free");
}

TEST_F(SmartSubtransportTest, StatelessPush) {
    ASSERT_EQ(push_to("fakerpc://" + bare.path_text()), 0) << git_error_last()->message;
    EXPECT_EQ(bare.git("rev-parse pushed"), local.git("rev-parse main"));
    EXPECT_EQ(std::count(fake_calls.begin(), fake_calls.end(), "action receive-pack"), 1);
}

TEST_F(SmartSubtransportTest, FailuresReachLibgit2WithTheirClassAndCode) {
    struct Case {
        const char* name;
        FakeScript script;
        int code;
        int error_class;
        const char* message;
    };
    const Case cases[] = {
        {"action",
         {LibraryError{"authentication failed", GIT_ERROR_NET, GIT_EAUTH}, {}, {}, {}},
         GIT_EAUTH,
         GIT_ERROR_NET,
         "authentication failed"},
        {"action, no class",
         {LibraryError{"SSH: refused", 0, GIT_ERROR}, {}, {}, {}},
         GIT_ERROR,
         GIT_ERROR_NONE,
         "SSH: refused"},
        {"action, unknown class",
         {LibraryError{"odd", 99, GIT_ECERTIFICATE}, {}, {}, {}},
         GIT_ECERTIFICATE,
         GIT_ERROR_NONE,
         "odd"},
        {"read",
         {{}, IoError{IoErrorKind::TimedOut, "SSH read timed out"}, {}, {}},
         GIT_ERROR,
         GIT_ERROR_NET,
         "SSH read timed out"},
        {"close",
         {{}, {}, LibraryError{"close refused", GIT_ERROR_SSH, GIT_ERROR}, {}},
         GIT_ERROR,
         GIT_ERROR_SSH,
         "close refused"},
    };
    for (const auto& c : cases) {
        fake_calls.clear();
        fake_script = c.script;
        EXPECT_EQ(fetch_from("fake://" + bare.path_text()), c.code) << c.name;
        const git_error* last = git_error_last();
        ASSERT_NE(last, nullptr) << c.name;
        EXPECT_EQ(last->klass, c.error_class) << c.name;
        EXPECT_STREQ(last->message, c.message) << c.name;
        EXPECT_EQ(fake_calls.back(), "free") << c.name;
    }
}

TEST_F(SmartSubtransportTest, UrlThatIsNotUtf8IsRefusedBeforeTheSubtransport) {
    EXPECT_EQ(fetch_from("fake://" + bare.path_text() + "/\xff"), GIT_ERROR);
    EXPECT_STREQ(git_error_last()->message, "remote URL is not valid UTF-8");
    EXPECT_EQ(count_calls("action"), 0);
}

}  // namespace
