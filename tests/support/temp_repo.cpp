#include "support/temp_repo.hpp"
#include "git/shell_quote.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarvel::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
    std::string pattern = (base / "tarvel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so paths compare equal to what libgit2 reports.
    path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    if (kept_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

CommandResult run_in(const std::filesystem::path& dir, const std::string& command) {
    // A fixed identity and no user or system configuration, so tests do not depend on the machine.
    const std::string full = "cd " + single_quoted(dir.string()) +
                             " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null HOME=" + single_quoted(dir.string()) +
                             " GIT_AUTHOR_NAME='Test Author' GIT_AUTHOR_EMAIL=author@example.com"
                             " GIT_COMMITTER_NAME='Test Author' GIT_COMMITTER_EMAIL=author@example.com"
                             " LC_ALL=C sh -c " +
                             single_quoted(command);
    CommandResult result;
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

TempRepo::TempRepo(bool bare) {
    git(std::string(bare ? "init -q --bare" : "init -q") + " -b main .");
    if (!bare) {
        git("config user.name 'Test Author'");
        git("config user.email author@example.com");
        git("config core.autocrlf false");
    }
}

CommandResult TempRepo::git_result(const std::string& args) const { return run_in(path(), "git " + args); }

std::string TempRepo::git(const std::string& args) const {
    CommandResult result = git_result(args);
    EXPECT_EQ(result.status, 0) << "git " << args << " failed in " << path_text();
    return result.output;
}

void TempRepo::write(const std::string& relative, std::string_view content) const {
    const auto file = path() / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempRepo::read(const std::string& relative) const {
    std::ifstream in(path() / relative, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string TempRepo::commit_file(const std::string& relative, std::string_view content,
                                  const std::string& message) const {
    write(relative, content);
    git("add -- " + single_quoted(relative));
    git("commit -q -m " + single_quoted(message));
    return trimmed(git("rev-parse HEAD"));
}

bool TempRepo::merge_conflict(const std::string& relative) const {
    git("checkout -q -b side");
    commit_file(relative, "side\n", "side");
    git("checkout -q main");
    commit_file(relative, "main\n", "main");
    return git_result("merge -q side").status != 0;
}

void TempRepo::track_origin(const std::string& url) const {
    git("remote add origin " + single_quoted(url));
    git("fetch -q origin");
    git("checkout -q -B main --track origin/main");
}

void TempRepo::publish_main(const std::string& url) const {
    git("remote add origin " + single_quoted(url));
    git("push -q origin main");
}

}  // namespace tarvel::testing

// libgit2 1.5.1 leaks the PCRE2 match data of every configuration key its regexes do not match
// (git_remote_list, git_remote_lookup, git_branch_upstream). Not ours to fix; nothing else of ours
// uses PCRE2, so the leak checker ignores allocations made inside it.
// libssh 0.10 drops (without freeing) the agent's previous identity list when ssh_userauth_agent
// runs a second round, which the SSH transport does only after a partial success; libssh has no
// frame pointers, so the buffer's own allocator is the frame to match.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpcre2-8.so\n"
           "leak:ssh_buffer_new\n";
}
