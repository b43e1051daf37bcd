// Fetch and push through libgit2 with the program's smart-HTTP transport, against lighttpd running
// git http-backend.
#include "git/shell_quote.hpp"
#include "support/connect_proxy.hpp"
#include "support/http_server.hpp"
#include "support/scoped_env.hpp"
#include "transport/http/http_limits.hpp"
#include "transport/network_context.hpp"
#include "transport/remote_ops.hpp"
#include "transport/transport_registration.hpp"

#include "http_test_support.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tarvel;
using namespace std::chrono_literals;
using tarvel::testing::GitHttpServer;
using tarvel::testing::ScopedEnv;
using tarvel::testing::TempRepo;
using tarvel::testing::trimmed;

namespace {

using Clock = std::chrono::steady_clock;

// What one libgit2 call left behind: its return code and, for a failure, the last error's message
// and class.
struct Outcome {
    int code = 0;
    std::string message;
    int error_class = 0;
    std::string rejection;  // what the server said about a refused reference
};

// Error details are read only for negative codes, so a successful call never reports an earlier
// call's stale error.
Outcome last_outcome(int code) {
    Outcome outcome{code, "", 0, ""};
    if (code < 0 && git_error_last()) {
        outcome.message = git_error_last()->message;
        outcome.error_class = git_error_last()->klass;
    }
    return outcome;
}

// Push-update callback. A non-null status means the server refused that reference, and its text
// overwrites any earlier one in the string behind payload. Returning 0 lets the push carry on.
int record_rejection(const char*, const char* status, void* payload) {
    if (status) *static_cast<std::string*>(payload) = status;
    return 0;
}

// Runs a fetch or push of remote "origin" with the repository's configuration published, as the
// remote worker does.
template <typename Operation>
Outcome with_origin(const TempRepo& local, Operation operation) {
    // Setup steps use EXPECT rather than ASSERT because ASSERT can only return from a function
    // returning void, and this one yields an Outcome.
    git_repository* raw_repo = nullptr;
    EXPECT_EQ(git_repository_open(&raw_repo, local.path_text().c_str()), 0);
    RepositoryHandle repo(raw_repo);
    // The config pointer is handed to ConfigHandle below, which owns it from then on.
    git_config* config = nullptr;
    EXPECT_EQ(git_repository_config(&config, repo.get()), 0);
    git_remote* raw_remote = nullptr;
    EXPECT_EQ(git_remote_lookup(&raw_remote, repo.get(), "origin"), 0);
    RemoteHandle remote(raw_remote);
    // The guard is declared after both handles, so it is destroyed first and the network context
    // stays published for the whole operation.
    auto guard = set_network_context(ConfigHandle(config));
    return operation(remote.get());
}

Outcome fetch(const TempRepo& local) {
    // Null refspecs, options and reflog message make libgit2 fetch with the remote's configured
    // refspecs and default options.
    return with_origin(
        local, [](git_remote* remote) { return last_outcome(git_remote_fetch(remote, nullptr, nullptr, nullptr)); });
}

Outcome push(const TempRepo& local, const std::string& refspec) {
    return with_origin(local, [&](git_remote* remote) {
        // Holds the last refusal status and stays empty when every pushed reference is accepted.
        std::string rejection;
        git_push_options options;
        git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
        options.callbacks.push_update_reference = record_rejection;
        options.callbacks.payload = &rejection;
        // git_strarray wants non-const char pointers; the one refspec lives in the caller's string
        // until the push returns.
        char* spec = const_cast<char*>(refspec.c_str());
        git_strarray specs{&spec, 1};
        Outcome outcome = last_outcome(git_remote_push(remote, &specs, &options));
        outcome.rejection = rejection;
        return outcome;
    });
}

// Reads a whole file as bytes; a missing file gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fixture sharing one GitHttpServer, with its repositories, helper scripts and CGI scripts, across
// every test of the suite. Each test builds its own local TempRepo with an origin pointing at it.
class SmartHttpRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensure_libgit2();
        // Transports must be registered before any fetch; nullopt means registration reported no
        // error.
        ASSERT_EQ(register_transports_once(), std::nullopt);
        server = new GitHttpServer;
        server->create_repository("public.git");
        server->create_repository("private/r.git");
        server->create_repository("hooked.git");
        // A pre-receive hook that exits 1 makes the server refuse every push to hooked.git, which
        // the push test reads back as a rejection.
        std::ofstream(server->repository("hooked.git") / "hooks" / "pre-receive") << "#!/bin/sh\nexit 1\n";
        // owner_all sets the execute bit, without which git does not run the hook.
        std::filesystem::permissions(server->repository("hooked.git") / "hooks" / "pre-receive",
                                     std::filesystem::perms::owner_all);
        // Helpers that answer get write their stdin here, so a test can see exactly what a helper
        // was told.
        record = server->folder() / "helper-input.txt";
        // Acts only on get, saving its input to record and answering with the user name and the
        // server's password. Any other action exits 0 with no output.
        good_helper = server->add_script(
            "good", "#!/bin/sh\n[ \"$1\" = get ] || exit 0\ncat > " + single_quoted(record.string()) +
                        "\necho username=alice\necho password=" + std::string(GitHttpServer::password) + "\n");
        // Fails without output, so the next configured helper must be tried.
        server->add_script("failing", "#!/bin/sh\nexit 1\n");
        // Answers every action with a password the server refuses, for the failure and secret-leak
        // cases.
        server->add_script("wrong", "#!/bin/sh\necho username=alice\necho password=Wr0ng-Secret-Value\n");
        // Gives only a password, so the user name has to come from the URL.
        server->add_script("password-only", "#!/bin/sh\n[ \"$1\" = get ] || exit 0\ncat > " + single_quoted(record.string()) +
                                                "\necho password=" + std::string(GitHttpServer::password) + "\n");
        add_cgi_scripts();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // Limits and the record file are reset before each test, so a shortened timeout or an
        // earlier helper's input never carries into the next test.
        set_http_limits(HttpLimits{});
        std::filesystem::remove(record);
    }
    // Restores default limits even after a test that failed midway.
    void TearDown() override { set_http_limits(HttpLimits{}); }

    static void add_cgi_scripts() {
        // Appends each request's method and Authorization header, or none, to requests.txt before
        // passing it to the real backend.
        server->add_cgi("record",
                        "#!/bin/sh\necho \"$REQUEST_METHOD ${HTTP_AUTHORIZATION:-none}\" >> \"$RIG/requests.txt\"\n"
                        "exec \"$RIG/backend\"\n");
        // Never answers, to trip the request time limit.
        server->add_cgi("stall", "#!/bin/sh\nexec sleep 30\n");
        // Sends headers and a partial advertisement and then stalls, to trip the body idle limit
        // rather than the request limit.
        server->add_cgi("stall-body",
                        "#!/bin/sh\nprintf 'Content-Type: application/x-git-upload-pack-advertisement\\r\\n\\r\\n'\n"
                        "printf '001e# service=git-upload-pack\\n'\nexec sleep 30\n");
        // The backend's content type with different letter case; the failing-fetch cases expect it
        // refused.
        server->add_cgi("badtype",
                        "#!/bin/sh\nprintf 'Content-Type: Application/X-Git-Upload-Pack-Advertisement\\r\\n\\r\\n'\n"
                        "printf '0000'\n");
        // A content type carrying a charset parameter, which the succeeding-fetch cases expect to
        // be accepted.
        server->add_cgi(
            "charset",
            "#!/bin/sh\nprintf 'Content-Type: application/x-git-upload-pack-advertisement; charset=utf-8\\r\\n\\r\\n'\n"
            "printf '001e# service=git-upload-pack\\n0000'\nprintf '0000'\n");
        // Its own Basic check with scripted challenges, in front of git http-backend.
        std::string expected = "Basic YWxpY2U6czNjcmV0LVB3MHJk";  // alice:s3cret-Pw0rd
        // Builds a script that answers 401 with the given challenge unless the Authorization
        // header is exactly expected, and otherwise runs the backend as alice. extra_refusal runs
        // first, so it can refuse requests the header check would pass.
        auto wrapper = [&](const std::string& challenge, const std::string& extra_refusal) {
            return "#!/bin/sh\n" + extra_refusal + "if [ \"$HTTP_AUTHORIZATION\" != '" + expected +
                   "' ]; then\n"
                   "  printf 'Status: 401 Unauthorized\\r\\nWWW-Authenticate: " +
                   challenge +
                   "\\r\\nContent-Type: text/plain\\r\\n\\r\\nno\\n'\n"
                   "  exit 0\nfi\nexport REMOTE_USER=alice\nexec \"$RIG/backend\"\n";
        };
        // Basic is offered only in the second challenge, whose quoted realm holds a comma.
        server->add_cgi("bearer-basic", wrapper("Bearer realm=\"x\", Basic realm=\"a, b\"", ""));
        // basic=x is a parameter of the Bearer challenge, so no Basic scheme is offered at all.
        server->add_cgi("bearer-only", wrapper("Bearer realm=\"x\", basic=x", ""));
        // Every POST is refused even with correct credentials, so the ref listing succeeds and the
        // service exchange fails.
        server->add_cgi("post-refused", wrapper("Basic realm=\"r\"",
                                                "if [ \"$REQUEST_METHOD\" = POST ]; then\n"
                                                "  printf 'Status: 401 Unauthorized\\r\\nWWW-Authenticate: Basic "
                                                "realm=\"r\"\\r\\n\\r\\n'; exit 0\nfi\n"));
    }

    // Each setting runs as "git config <setting>", so a leading --add appends another value to a
    // multi-valued key.
    static void add_origin(const TempRepo& local, const std::string& url,
                           const std::vector<std::string>& settings = {}) {
        local.git("remote add origin " + single_quoted(url));
        for (const auto& setting : settings) local.git("config " + setting);
    }

public:
    // Public so the free function tip_of can reach the server; created in SetUpTestSuite and
    // deleted in TearDownTestSuite.
    static GitHttpServer* server;
    static std::filesystem::path record;
    static std::filesystem::path good_helper;
};

GitHttpServer* SmartHttpRemote::server = nullptr;
std::filesystem::path SmartHttpRemote::record;
std::filesystem::path SmartHttpRemote::good_helper;

// The main branch of the served repository behind `path` ("git/<repository>"), as git reads it.
std::string tip_of(const std::string& path) {
    // Drops the four-character "git/" prefix and any trailing slashes, so "git/public.git/"
    // becomes "public.git".
    auto relative = path.substr(4);
    while (relative.ends_with('/')) relative.pop_back();
    return trimmed(tarvel::testing::run_in(SmartHttpRemote::server->repository(relative), "git rev-parse main").output);
}

// The "!" makes the helper line a shell command run as given, and single_quoted keeps it one
// argument to git config.
std::string helper(const std::string& name) { return "credential.helper " + single_quoted("!" + name); }

// All of these fetch: public and private repositories, a URL with a trailing slash, a failing
// helper followed by a good one, Basic offered behind a Bearer challenge, and a content type with
// a charset.
TEST_F(SmartHttpRemote, FetchesThatSucceed) {
    auto scripts = server->folder() / "scripts";
    struct Case {
        std::string path;
        std::vector<std::string> settings;
    };
    for (const auto& c : std::vector<Case>{
             {"git/public.git", {}},
             {"git/public.git/", {}},
             {"git/private/r.git", {helper((scripts / "good").string())}},
             {"git/private/r.git",
              {helper((scripts / "failing").string()), "--add " + helper((scripts / "good").string())}},
             {"cgi/bearer-basic/public.git", {helper((scripts / "good").string())}},
             {"cgi/charset", {}},
         }) {
        TempRepo local;
        add_origin(local, server->http_url(c.path), c.settings);
        auto outcome = fetch(local);
        EXPECT_EQ(outcome.code, 0) << c.path << ": " << outcome.message;
        // Only git/ paths map straight to a served repository whose main tip can be compared.
        if (c.path.starts_with("git/")) {
            EXPECT_EQ(trimmed(local.git("rev-parse origin/main")), tip_of(c.path)) << c.path;
        }
    }
    // A path ending in "/" gets a single "/" before info/refs.
    EXPECT_EQ(server->access_log().find("public.git//"), std::string::npos);
}

// The helper's stdin holds the protocol, the host with its port, and the URL's user name, ended by
// a blank line. The user name never shows in the access log.
TEST_F(SmartHttpRemote, HelperIsToldProtocolHostAndTheUrlsUser) {
    auto url = server->http_url("git/private/r.git");
    auto host = url.substr(7, url.find('/', 7) - 7);
    TempRepo local;
    add_origin(local, "http://alice@" + url.substr(7),
               {helper((server->folder() / "scripts" / "password-only").string())});
    auto outcome = fetch(local);
    EXPECT_EQ(outcome.code, 0) << outcome.message;
    EXPECT_EQ(read_file(record), "protocol=http\nhost=" + host + "\nusername=alice\n\n");
    EXPECT_EQ(server->access_log().find("alice@"), std::string::npos);

    // The URL's user name is percent-decoded before the helper sees it.
    TempRepo encoded;
    add_origin(encoded, "http://who%40corp@" + url.substr(7),
               {helper((server->folder() / "scripts" / "password-only").string())});
    fetch(encoded);
    EXPECT_EQ(read_file(record), "protocol=http\nhost=" + host + "\nusername=who@corp\n\n");
}

// The public repository never challenges, so neither request carries an Authorization header
// despite the user name in the URL.
TEST_F(SmartHttpRemote, AUserNameInTheUrlIsNotSentWithoutAChallenge) {
    TempRepo local;
    add_origin(local, "http://alice@" + server->http_url("cgi/record/public.git").substr(7));
    auto outcome = fetch(local);
    EXPECT_EQ(outcome.code, 0) << outcome.message;
    EXPECT_EQ(read_file(server->folder() / "requests.txt"), "GET none\nPOST none\n");
}

// fetch_remote reads the helper from the repository's own configuration. Without a helper it fails
// with a message advising one.
TEST_F(SmartHttpRemote, TheRemoteFetchAsksTheHelpersAndNamesTheFailure) {
    auto scripts = server->folder() / "scripts";
    TempRepo local;
    add_origin(local, server->http_url("git/private/r.git"), {helper((scripts / "good").string())});
    auto fetched = fetch_remote(local.path(), std::nullopt);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().chain_text();
    EXPECT_EQ(trimmed(local.git("rev-parse origin/main")), tip_of("git/private/r.git"));

    TempRepo refused;
    add_origin(refused, server->http_url("git/private/r.git"));
    auto failed = fetch_remote(refused.path(), std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().chain_text().find("authentication failed: configure a Git credential helper"),
              std::string::npos)
        << failed.error().chain_text();
}

// Every case must carry GIT_ERROR_NET and its exact message. The cases cover: no helper, a
// percent-encoded control character in the user name, wrong credentials, no usable Basic offer, a
// refused POST, a redirect, a missing repository, a wrong content type, certificate failures,
// refusal to turn verification off, and a URL with a query or password.
TEST_F(SmartHttpRemote, FetchesThatFail) {
    auto scripts = server->folder() / "scripts";
    struct Case {
        std::string url;
        std::vector<std::string> settings;
        std::string message;
        int code;
    };
    for (const auto& c : std::vector<Case>{
             {server->http_url("git/private/r.git"),
              {},
              "authentication failed: configure a Git credential helper",
              GIT_ERROR},
             {"http://a%0Ab@" + server->http_url("git/private/r.git").substr(7),
              {helper((scripts / "good").string())},
              "invalid credential username",
              GIT_ERROR},
             {server->http_url("git/private/r.git"),
              {helper((scripts / "wrong").string())},
              "authentication failed: Git server rejected the supplied credentials",
              GIT_EAUTH},
             {server->http_url("cgi/bearer-only/public.git"),
              {helper((scripts / "good").string())},
              "Git server did not offer supported HTTP Basic authentication",
              GIT_ERROR},
             {server->http_url("cgi/post-refused/public.git"),
              {helper((scripts / "good").string())},
              "authentication failed: Git server rejected the supplied credentials",
              GIT_ERROR},
             {server->http_url("moved/public.git"), {}, "Git HTTP server returned status 301", GIT_ERROR},
             {server->http_url("git/missing.git"), {}, "Git HTTP server returned status 404", GIT_ERROR},
             {server->http_url("cgi/badtype"),
              {},
              "Git server did not return the expected smart HTTP content type",
              GIT_ERROR},
             {server->https_url(1, "git/public.git"),
              {},
              "Git HTTPS certificate verification failed",
              GIT_ECERTIFICATE},
             {server->https_url(2, "git/public.git"),
              {"http.sslCAInfo " + server->ca_file(1).string()},
              "Git HTTPS certificate verification failed",
              GIT_ECERTIFICATE},
             {server->https_url(1, "git/public.git"),
              {"http.sslVerify false", "http.sslCAInfo " + server->ca_file(1).string()},
              "disabling Git HTTPS certificate verification is not supported",
              GIT_ERROR},
             {server->http_url("git/public.git?x=1"),
              {},
              "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password",
              GIT_ERROR},
             {"http://alice:pw@" + server->http_url("git/public.git").substr(7),
              {},
              "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password",
              GIT_ERROR},
         }) {
        TempRepo local;
        add_origin(local, c.url, c.settings);
        auto outcome = fetch(local);
        EXPECT_EQ(outcome.message, c.message) << c.url;
        EXPECT_EQ(outcome.error_class, GIT_ERROR_NET) << c.url;
        // A failure in the service exchange reaches libgit2 through the stream, without its code.
        if (c.code != GIT_ERROR) {
            EXPECT_EQ(outcome.code, c.code) << c.url;
        }
        // Whatever its code, every case must fail.
        EXPECT_LT(outcome.code, 0) << c.url;
    }
}

// Each server's certificate verifies against its own bundle given in http.sslCAInfo.
TEST_F(SmartHttpRemote, HttpsWithTheConfiguredBundle) {
    for (int ca : {1, 2}) {
        TempRepo local;
        add_origin(local, server->https_url(ca, "git/public.git"), {"http.sslCAInfo " + server->ca_file(ca).string()});
        auto outcome = fetch(local);
        EXPECT_EQ(outcome.code, 0) << ca << ": " << outcome.message;
        EXPECT_EQ(trimmed(local.git("rev-parse origin/main")), tip_of("git/public.git"));
    }
}

// http.<url>.sslCAInfo and http.<url>.sslVerify apply to the URLs they name, chosen as git chooses
// them; git on a copy fetches where the program does (turning verification off is refused).
TEST_F(SmartHttpRemote, UrlScopedSettingsApplyToTheirUrls) {
    const std::string url = server->https_url(1, "git/public.git");
    // The origin is scheme, host and port, everything before "/git/".
    const std::string origin = url.substr(0, url.find("/git/"));
    // The other server's origin, differing from origin in its port or host.
    const std::string other_origin = server->https_url(2, "");
    const std::string ca1 = server->ca_file(1).string();
    const std::string ca2 = server->ca_file(2).string();
    struct Case {
        std::vector<std::string> settings;
        std::string message;  // empty: the fetch succeeds
        // Whether git itself fetches with the same settings.
        bool git_fetches;
    };
    // In order: a prefix ending in /git/ matches, while another path or another origin does not. A
    // URL-scoped bundle beats the global one, and sslVerify false for another host is ignored. For
    // this URL it is refused, though git fetches, and a URL-scoped true overrides a global false.
    const Case cases[] = {
        {{"http." + origin + "/git/.sslCAInfo " + ca1}, "", true},
        {{"http." + origin + "/other/.sslCAInfo " + ca1}, "Git HTTPS certificate verification failed", false},
        {{"http." + other_origin + ".sslCAInfo " + ca1}, "Git HTTPS certificate verification failed", false},
        {{"http." + origin + ".sslCAInfo " + ca1, "http.sslCAInfo " + ca2}, "", true},
        {{"http.sslCAInfo " + ca1, "http.https://elsewhere.test.sslVerify false"}, "", true},
        {{"http.sslCAInfo " + ca1, "http." + origin + "/git/public.git.sslVerify false"},
         "disabling Git HTTPS certificate verification is not supported", true},
        {{"http.sslCAInfo " + ca1, "http.sslVerify false", "http." + origin + ".sslVerify true"}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.back());
        TempRepo local;
        add_origin(local, url, c.settings);
        // twin gets the same settings and is fetched by git, so the program's choice of setting is
        // checked against git's own.
        TempRepo twin;
        add_origin(twin, url, c.settings);
        EXPECT_EQ(twin.git_result("fetch -q origin").status == 0, c.git_fetches);
        auto outcome = fetch(local);
        EXPECT_EQ(outcome.message, c.message);
        if (c.message.empty()) EXPECT_EQ(trimmed(local.git("rev-parse origin/main")), tip_of("git/public.git"));
    }
}

// An insteadOf rewrite turns served: into the server's git/ URL, and the configured helper still
// answers for the rewritten address.
TEST_F(SmartHttpRemote, ARewrittenUrlFindsItsScope) {
    TempRepo local;
    add_origin(local, "served:private/r.git",
               {"url." + server->http_url("git/") + ".insteadOf served:", helper(good_helper.string())});
    auto outcome = fetch(local);
    EXPECT_EQ(outcome.code, 0) << outcome.message;
    EXPECT_EQ(trimmed(local.git("rev-parse origin/main")), tip_of("git/private/r.git"));
}

// Packs of a few MiB each way over TLS, so the body is pulled through many pauses of the transfer.
TEST_F(SmartHttpRemote, ALargePackGoesBothWaysOverHttps) {
    // The same bundle serves the writer and the reader.
    auto bundle = "http.sslCAInfo " + server->ca_file(1).string();
    TempRepo writer;
    add_origin(writer, server->https_url(1, "git/public.git"), {bundle});
    ASSERT_EQ(fetch(writer).code, 0);
    writer.git("reset -q --hard origin/main");
    // 6291456 bytes is 6 MiB of random data, which does not shrink when packed.
    ASSERT_EQ(tarvel::testing::run_in(writer.path(), "head -c 6291456 /dev/urandom > large.bin").status, 0);
    writer.git("add large.bin");
    writer.git("commit -q -m large");
    // Creates refs/heads/large on the server, leaving main untouched for other tests.
    auto pushed = push(writer, "refs/heads/main:refs/heads/large");
    ASSERT_EQ(pushed.code, 0) << pushed.message;

    TempRepo reader;
    add_origin(reader, server->https_url(1, "git/public.git"), {bundle});
    auto fetched = fetch(reader);
    ASSERT_EQ(fetched.code, 0) << fetched.message;
    // Equal blob ids show the large file arrived intact, and fsck below checks the received
    // objects.
    EXPECT_EQ(trimmed(reader.git("rev-parse origin/large:large.bin")), trimmed(writer.git("rev-parse HEAD:large.bin")));
    EXPECT_EQ(reader.git_result("fsck --no-progress --no-dangling").status, 0);
}

// The stalling scripts sleep 30 seconds. The 15-second bound shows that the limit ended each
// fetch, not the sleep.
TEST_F(SmartHttpRemote, TimeLimits) {
    struct Case {
        std::string path;
        HttpLimits limits;
        std::string message;
    };
    HttpLimits short_request;
    short_request.request = 800ms;
    HttpLimits short_idle;
    short_idle.body_idle = 800ms;
    HttpLimits no_time;
    // A zero operation limit times out even a fetch that would otherwise succeed.
    no_time.operation = 0ms;
    for (const auto& c : std::vector<Case>{
             {"cgi/stall", short_request, "Git HTTP request timed out"},
             {"cgi/stall-body", short_idle, "Git HTTP response read timed out"},
             {"git/public.git", no_time, "Git HTTP operation timed out"},
         }) {
        set_http_limits(c.limits);
        TempRepo local;
        add_origin(local, server->http_url(c.path));
        auto start = Clock::now();
        auto outcome = fetch(local);
        EXPECT_EQ(outcome.message, c.message) << c.path;
        EXPECT_LT(Clock::now() - start, 15s) << c.path;
    }
}

// A refused push still returns 0 from git_remote_push. The refusal shows only through the update
// callback and the unchanged remote main.
TEST_F(SmartHttpRemote, PushUpdatesTheServerOrReportsTheHooksRefusal) {
    struct Case {
        std::string path;
        std::vector<std::string> settings;
        std::string rejection;
    };
    for (const auto& c : std::vector<Case>{
             {"git/public.git", {}, ""},
             {"git/private/r.git", {helper(good_helper.string())}, ""},
             {"git/hooked.git", {}, "pre-receive hook declined"},
         }) {
        TempRepo local;
        add_origin(local, server->http_url(c.path), c.settings);
        ASSERT_EQ(fetch(local).code, 0) << c.path;
        local.git("reset -q --hard origin/main");
        // commit_file returns the new commit's id, compared below with the server's main.
        std::string pushed = local.commit_file("pushed-" + std::to_string(c.settings.size()) + ".txt", "x\n", "pushed");
        auto outcome = push(local, "refs/heads/main:refs/heads/main");
        EXPECT_EQ(outcome.code, 0) << c.path << ": " << outcome.message;
        EXPECT_EQ(outcome.rejection, c.rejection) << c.path;
        // substr(4) drops "git/" to name the bare repository on the server.
        auto bare = server->repository(c.path.substr(4));
        auto remote_main = trimmed(tarvel::testing::run_in(bare, "git rev-parse main").output);
        if (c.rejection.empty()) EXPECT_EQ(remote_main, pushed) << c.path;
        else EXPECT_NE(remote_main, pushed) << c.path;
    }
}

// Three secrets are searched for: the right password, the wrong one and the Authorization value
// the wrapper scripts expect. They are looked for in trace-level logs, in the refusal message and
// in the server's access log.
TEST_F(SmartHttpRemote, SecretsNeverShowInLogsErrorsOrRequests) {
    std::ostringstream logged;
    // The default logger is swapped for one writing into a string and put back right after both
    // fetches, before any check runs.
    auto previous = spdlog::default_logger();
    auto capture =
        std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged));
    capture->set_level(spdlog::level::trace);
    spdlog::set_default_logger(capture);
    auto scripts = server->folder() / "scripts";
    TempRepo good;
    add_origin(good, server->http_url("git/private/r.git"), {helper((scripts / "good").string())});
    auto fetched = fetch(good);
    TempRepo wrong;
    add_origin(wrong, server->http_url("git/private/r.git"), {helper((scripts / "wrong").string())});
    auto refused = fetch(wrong);
    spdlog::set_default_logger(previous);

    EXPECT_EQ(fetched.code, 0) << fetched.message;
    EXPECT_LT(refused.code, 0) << refused.message;
    for (std::string_view secret : {GitHttpServer::password, std::string_view("Wr0ng-Secret-Value"),
                                    std::string_view("YWxpY2U6czNjcmV0LVB3MHJk")}) {
        EXPECT_EQ(logged.str().find(secret), std::string::npos) << secret << " logged: " << logged.str();
        EXPECT_EQ(refused.message.find(secret), std::string::npos) << secret << " in: " << refused.message;
        EXPECT_EQ(server->access_log().find(secret), std::string::npos) << secret << " in the access log";
    }
}

// Every proxy variable the environment could hold, cleared, then `https_proxy` set when given.
struct ProxyEnvironment : ScopedEnv {
    // Passing nullptr leaves every proxy variable, https_proxy included, unset.
    explicit ProxyEnvironment(const char* https_proxy = nullptr)
        : ScopedEnv{{"http_proxy", nullptr}, {"all_proxy", nullptr},  {"HTTPS_PROXY", nullptr},
                    {"ALL_PROXY", nullptr},  {"no_proxy", nullptr},   {"NO_PROXY", nullptr},
                    {"https_proxy", https_proxy}} {}
};

// Through a proxy the tunnel's own "200 Connection established" is never taken for the server's
// answer, and one operation's requests share one tunnel.
TEST_F(SmartHttpRemote, HttpsThroughAProxyFromTheEnvironment) {
    tarvel::testing::ConnectProxy proxy;
    ProxyEnvironment environment(proxy.url().c_str());
    TempRepo local;
    add_origin(local, server->https_url(1, "git/public.git"), {"http.sslCAInfo " + server->ca_file(1).string()});
    auto outcome = fetch(local);
    ASSERT_EQ(outcome.code, 0) << outcome.message;
    EXPECT_EQ(trimmed(local.git("rev-parse origin/main")), tip_of("git/public.git"));
    auto https = server->https_url(1, "");
    auto authority = https.substr(8, https.find('/', 8) - 8);
    // A single CONNECT means the ref listing and the service exchange shared one tunnel.
    EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT " + authority + " HTTP/1.1"})
        << "the listing and the service exchange went through one connection";
}

// In order: http.proxy alone, and remote.origin.proxy beating both http.proxy and the environment.
// Then http.proxy beating the environment, and an empty remote or http proxy turning proxying off
// despite the environment. Last, the environment alone.
TEST_F(SmartHttpRemote, ProxySettingsApplyAsGitReadsThem) {
    tarvel::testing::ConnectProxy proxy;
    // Cases that put this address in the environment and still expect success show it was never
    // used.
    const std::string unreachable = "http://127.0.0.1:9";
    const std::string proxy_url = proxy.url();
    struct Case {
        std::vector<std::string> settings;
        const char* environment;
        bool through_proxy;
    };
    for (const auto& c : std::vector<Case>{
             {{"http.proxy " + proxy.url()}, nullptr, true},
             {{"remote.origin.proxy " + proxy.url(), "http.proxy " + unreachable}, unreachable.c_str(), true},
             {{"http.proxy " + proxy.url()}, unreachable.c_str(), true},
             {{"remote.origin.proxy ''"}, unreachable.c_str(), false},
             {{"http.proxy ''"}, unreachable.c_str(), false},
             {{}, proxy_url.c_str(), true},
         }) {
        ProxyEnvironment environment(c.environment);
        // The proxy outlives all cases, so growth in its request count since before tells whether
        // this case went through it.
        const auto before = proxy.requests().size();
        TempRepo local;
        auto settings = c.settings;
        settings.push_back("http.sslCAInfo " + server->ca_file(1).string());
        add_origin(local, server->https_url(1, "git/public.git"), settings);
        auto outcome = fetch(local);
        const std::string label = c.settings.empty() ? "environment only" : c.settings.front();
        EXPECT_EQ(outcome.code, 0) << label << ": " << outcome.message;
        EXPECT_EQ(proxy.requests().size() > before, c.through_proxy) << label;
    }
}

// The program's own fetch and push find the remote's proxy by its name.
TEST_F(SmartHttpRemote, TheRemoteOperationsUseTheRemotesProxy) {
    // remote.origin.proxy must beat the http.proxy naming the unreachable address for fetch_remote
    // to succeed through the proxy.
    tarvel::testing::ConnectProxy proxy;
    ProxyEnvironment environment(nullptr);
    TempRepo local;
    add_origin(local, server->https_url(1, "git/public.git"),
               {"remote.origin.proxy " + proxy.url(), "http.proxy http://127.0.0.1:9",
                "http.sslCAInfo " + server->ca_file(1).string()});
    const auto before = proxy.requests().size();
    auto fetched = fetch_remote(local.path(), std::nullopt);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().chain_text();
    EXPECT_GT(proxy.requests().size(), before);
}

// A proxy's challenge is the proxy's: the helpers of the server are never asked for it.
TEST_F(SmartHttpRemote, ProxyRefusalsNeverRunTheServersHelpers) {
    tarvel::testing::ConnectProxy proxy;
    // 407 is a proxy's own challenge and 401 a plain refusal from it; neither may run the server's
    // helper.
    for (int status : {407, 401}) {
        proxy.refuse_with(status);
        // Removed per status, so each round sees only its own helper calls.
        std::filesystem::remove(record);
        TempRepo local;
        add_origin(local, server->https_url(1, "git/private/r.git"),
                   {"http.sslCAInfo " + server->ca_file(1).string(), "http.proxy " + proxy.url(),
                    helper(good_helper.string())});
        auto outcome = fetch(local);
        EXPECT_EQ(outcome.message, fmt::format("Git HTTP proxy refused the request with status {}", status));
        EXPECT_FALSE(std::filesystem::exists(record)) << status << ": a helper was asked";
    }
}

// As git does: "store" after the server took the credentials, "erase" after it refused them, and a
// helper's "quit" ends the search.
TEST_F(SmartHttpRemote, HelpersHearWhatBecameOfTheirCredentials) {
    const auto log = server->folder() / "helper-log.txt";
    // Each script appends "action=" with its first argument and then its stdin to the log. It
    // answers only get, and printf turns the \n escapes in answer into newlines.
    auto logging = [&](const std::string& name, const std::string& answer) {
        return server->add_script(name, "#!/bin/sh\n{ echo \"action=$1\"; cat; } >> " + single_quoted(log.string()) +
                                             "\n[ \"$1\" = get ] && printf '" + answer + "'\nexit 0\n");
    };
    // Escaped \n here, expanded by printf inside the script.
    const std::string good = "username=alice\\npassword=" + std::string(GitHttpServer::password) + "\\n";
    const std::string host = server->http_url("").substr(7, server->http_url("").find('/', 7) - 7);
    // What store and erase receive: the get fields plus the user name and password that were used.
    const std::string told = "protocol=http\nhost=" + host + "\nusername=alice\npassword=";
    struct Case {
        std::vector<std::string> helpers;  // name and answer
        std::string log;
        std::string message;
    };
    auto right = logging("log-good", good);
    auto wrong = logging("log-wrong", "username=alice\\npassword=Wr0ng-Secret-Value\\n");
    // quit=1 ends the helper search, so the right helper after it is never asked, and the log
    // shows only one get.
    auto quitting = logging("log-quit", "quit=1\\n");
    for (const auto& c : std::vector<Case>{
             {{right.string()},
              "action=get\nprotocol=http\nhost=" + host + "\n\naction=store\n" + told +
                  std::string(GitHttpServer::password) + "\n\n",
              ""},
             {{wrong.string()},
              "action=get\nprotocol=http\nhost=" + host + "\n\naction=erase\n" + told + "Wr0ng-Secret-Value\n\n",
              "authentication failed: Git server rejected the supplied credentials"},
             {{quitting.string(), right.string()},
              "action=get\nprotocol=http\nhost=" + host + "\n\n",
              "authentication failed: a Git credential helper said to quit"},
         }) {
        std::filesystem::remove(log);
        TempRepo local;
        std::vector<std::string> settings;
        // The first helper sets credential.helper and later ones are added with --add, keeping
        // their order.
        for (const auto& h : c.helpers) settings.push_back((settings.empty() ? "" : "--add ") + helper(h));
        add_origin(local, server->http_url("git/private/r.git"), settings);
        auto outcome = fetch(local);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(read_file(log), c.log) << c.message;
    }
}

// A configured bundle is all an HTTPS fetch needs: the system's CA file may be missing, as on a
// machine without ca-certificates. The child hides it under an empty folder of its own; a child
// that cannot is a failure with its reason, never a skip, so a green run has run the fetch.
TEST_F(SmartHttpRemote, AConfiguredBundleWorksWithoutTheSystemCaFile) {
    TempRepo local;
    add_origin(local, server->https_url(1, "git/public.git"), {"http.sslCAInfo " + server->ca_file(1).string()});
    // The child writes its reason here and the parent prints it alongside the result.
    int report[2];
    // O_CLOEXEC stops the pipe from leaking into processes the fetch may start.
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // The result of write is discarded, since a lost report only loses the explanation, not
        // the exit status.
        auto tell = [&](const std::string& text) { (void)!::write(report[1], text.data(), text.size()); };
        auto refuse = [&](const char* step) {
            tell(fmt::format("the test needs root and a private mount namespace; {}: {}", step, std::strerror(errno)));
            // std::_Exit skips atexit handlers and static destructors, so the child never runs the
            // test framework's or the fixture's teardown.
            std::_Exit(3);
        };
        // A private mount namespace keeps the tmpfs mounted below visible to this child alone.
        if (::unshare(CLONE_NEWNS) != 0) refuse("unshare");
        // Marking / recursively private stops the new mount from propagating back to the parent's
        // namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("make / private");
        // Without the folder there is no system CA file to hide.
        if (std::filesystem::exists("/etc/ssl/certs") && ::mount("tmpfs", "/etc/ssl/certs", "tmpfs", 0, nullptr) != 0)
            refuse("mount an empty /etc/ssl/certs");
        // Runs the fetch in the child, which inherits the fixture's registered transports and the
        // parent's environment.
        auto outcome = fetch(local);
        if (outcome.code != 0) tell("fetch without the system CA file: " + outcome.message);
        std::_Exit(outcome.code == 0 ? 0 : 1);
    }
    ::close(report[1]);
    // Closing the parent's write end first lets read return 0 once the child exits.
    std::string told;
    char chunk[512];
    // Reads until end of file, retrying reads cut short by a signal and stopping on any other
    // error.
    for (ssize_t got; (got = ::read(report[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        told.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    // Exit 0 is success, 1 a failed fetch and 3 a missing privilege; any non-zero exit fails with
    // the child's own text.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << told;
    EXPECT_EQ(WEXITSTATUS(status), 0) << told;
}

}  // namespace
