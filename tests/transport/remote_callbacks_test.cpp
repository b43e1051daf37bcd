// The credentials callback for libgit2's own transports, and the server's verdict on a pushed
// reference.
#include "transport/remote_callbacks.hpp"
#include "support/temp_repo.hpp"

#include <git2/sys/credential.h>
#include <gtest/gtest.h>

using namespace tarvel;
using namespace tarvel::testing;

namespace {

// Takes a configuration snapshot rather than the live configuration, and uses EXPECT because
// ASSERT cannot return a value.
ConfigHandle snapshot_of(const TempRepo& repo) {
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.path_text().c_str()), 0);
    RepositoryHandle handle(raw);
    git_config* config = nullptr;
    EXPECT_EQ(git_repository_config_snapshot(&config, handle.get()), 0);
    return ConfigHandle(config);
}

// What one call gave: the credential kind and its user name, or the error text.
std::string ask(CredentialCallbackState& state, const char* url, const char* user, unsigned int allowed) {
    // On a negative return the text is libgit2's last error message, so the refusal from the
    // callback can be compared word for word.
    git_credential* credential = nullptr;
    if (credentials_callback(&credential, url, user, allowed, &state) < 0)
        return git_error_last() ? git_error_last()->message : "no message";
    std::string got;
    switch (credential->credtype) {
    case GIT_CREDENTIAL_USERPASS_PLAINTEXT: {
        // The plaintext kind is read through its struct from git2/sys/credential.h to show both
        // the user name and the password.
        auto* plain = reinterpret_cast<git_credential_userpass_plaintext*>(credential);
        got = std::string("userpass ") + plain->username + ":" + plain->password;
        break;
    }
    case GIT_CREDENTIAL_SSH_KEY: got = std::string("ssh-key ") + git_credential_get_username(credential); break;
    case GIT_CREDENTIAL_USERNAME: got = std::string("username ") + git_credential_get_username(credential); break;
    case GIT_CREDENTIAL_DEFAULT: got = "default"; break;
    default: got = "other"; break;
    }
    // The callback's credential is owned here and freed once its text is taken.
    git_credential_free(credential);
    return got;
}

constexpr unsigned int userpass = GIT_CREDENTIAL_USERPASS_PLAINTEXT;
constexpr unsigned int ssh_key = GIT_CREDENTIAL_SSH_KEY;
constexpr unsigned int username = GIT_CREDENTIAL_USERNAME;
constexpr unsigned int any_default = GIT_CREDENTIAL_DEFAULT;
// The text the callback leaves when no allowed kind is left to try.
constexpr const char* refused = "authentication failed: configure a Git credential helper or SSH agent";

// One state serves every call in a case, so a repeated call with the same allowed kinds shows the
// callback does not offer a kind twice. In "helper answers" the first call gets bob:pw and the
// second is refused.
TEST(CredentialsCallback, EachKindOnceInOrder) {
    struct Call {
        const char* url;
        const char* user;
        unsigned int allowed;
        std::string outcome;
    };
    struct Case {
        const char* name;
        const char* config;  // git config commands run in the repository
        std::vector<Call> calls;
    };
    const std::string answering = "git config credential.helper '!f() { echo username=bob; echo password=pw; }; f'";
    const Case cases[] = {
        {"helper answers",
         answering.c_str(),
         {{"https://example.com/r.git", nullptr, userpass, "userpass bob:pw"},
          {"https://example.com/r.git", nullptr, userpass, refused}}},
        {"no helper, then the next kind",
         "true",
         {{"https://example.com/r.git", nullptr, userpass | any_default, "default"},
          {"https://example.com/r.git", nullptr, userpass | any_default, refused}}},
        {"helper for another kind of URL",
         answering.c_str(),
         {{"ssh://example.com/r.git", "git", userpass | ssh_key, "ssh-key git"}}},
        {"SSH key needs a user in the URL",
         "true",
         {{"ssh://example.com/r.git", nullptr, ssh_key | username, refused}}},
        {"user name from the URL before the configured one",
         "git config credential.username carol",
         {{"ssh://dave@example.com/r.git", "dave", username, "username dave"},
          {"ssh://dave@example.com/r.git", "dave", username, refused}}},
        {"configured user name",
         "git config credential.username carol",
         {{"ssh://example.com/r.git", nullptr, username, "username carol"}}},
    };
    // Each case gets a fresh repository whose configuration is set before the snapshot, so the
    // state sees it; "true" leaves the configuration as it is.
    for (const auto& c : cases) {
        TempRepo repo;
        ASSERT_EQ(run_in(repo.path(), c.config).status, 0) << c.name;
        CredentialCallbackState state{snapshot_of(repo)};
        for (const auto& call : c.calls)
            EXPECT_EQ(ask(state, call.url, call.user, call.allowed), call.outcome) << c.name;
    }
}

// A null status means the server accepted the reference and gives 0. Any status text gives
// GIT_ERROR, with a message naming the reference and the server's words and with error class
// GIT_ERROR_NONE.
TEST(PushUpdateReference, StatusTextRejects) {
    EXPECT_EQ(push_update_reference_callback("refs/heads/main", nullptr, nullptr), 0);
    EXPECT_EQ(push_update_reference_callback("refs/heads/main", "pre-receive hook declined", nullptr), GIT_ERROR);
    EXPECT_STREQ(git_error_last()->message, "remote rejected refs/heads/main: pre-receive hook declined");
    EXPECT_EQ(git_error_last()->klass, GIT_ERROR_NONE);
}

// What a failure quotes from the server's sideband: the whole message without the pack
// machinery's progress, each line cleaned; a message too long to keep keeps its first lines (where
// a refusal gives its reason) and its last ones.
TEST(ServerLines, KeepTheWholeMessageWithoutProgress) {
    auto numbered = [](int from, int to) {
        std::vector<std::string> lines;
        for (int i = from; i <= to; ++i) lines.push_back("line " + std::to_string(i));
        return lines;
    };
    auto joined = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    };
    auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"progress and a split line",
         {"Counting objects:  50% (1/2)\rCounting objects: 100% (2/2), done.\n", "policy: tick", "ets required\n"},
         {"policy: tickets required"}},
        {"five lines after progress",
         {"Total 3 (delta 0), reused 0 (delta 0), pack-reused 0\n", "one\ntwo\nthree\nfour\nfive\n"},
         {"one", "two", "three", "four", "five"}},
        {"escapes", {"\x1b[31mred\x1b[0m \xff\n", "Counting ob"}, {"?[31mred?[0m ?"}},
        {"empty lines", {"\n\n"}, {}},
        {"exactly the bound", {joined(numbered(1, 32))}, numbered(1, 32)},
        {"one over the bound", {joined(numbered(1, 33))},
         concat(concat(numbered(1, 24), {"(1 more line)"}), numbered(26, 33))},
        {"far over the bound", {joined(numbered(1, 1000))},
         concat(concat(numbered(1, 24), {"(968 more lines)"}), numbered(993, 1000))},
    };
    // A fresh ServerLines per case, fed the chunks in order, since a line may span two chunks.
    for (const auto& c : cases) {
        ServerLines lines;
        for (const std::string& chunk : c.chunks) lines.add(chunk);
        EXPECT_EQ(lines.kept(), c.kept) << c.name;
    }
}

}  // namespace
