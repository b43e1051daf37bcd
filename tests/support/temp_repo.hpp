#pragma once
// Temporary folders and repositories driven by the real git CLI, for tests that compare with it.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvel::testing {

// A fresh folder under the system temp directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    // A fresh folder under `base` (such as /dev/shm, a file system of its own).
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Leaves the folder and its files in place, for a failed test to show what it made.
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

struct CommandResult {
    int status = -1;  // exit status, or -1 when the command did not exit normally
    std::string output;  // standard output only
};

// Runs `sh -c command` in `dir` with a fixed identity and clock-independent git settings.
CommandResult run_in(const std::filesystem::path& dir, const std::string& command);

// A work tree made by `git init` (branch "main") in its own temporary folder.
class TempRepo {
public:
    explicit TempRepo(bool bare = false);
    const std::filesystem::path& path() const { return dir_.path(); }
    std::string path_text() const { return dir_.path().string(); }

    // Runs `git <args>`; fails the current test when git exits non-zero, and returns stdout.
    std::string git(const std::string& args) const;
    // Runs `git <args>` and returns the full result without judging it.
    CommandResult git_result(const std::string& args) const;

    void write(const std::string& relative, std::string_view content) const;
    std::string read(const std::string& relative) const;
    // Writes the file, stages it and commits it with `message`; returns the new commit id.
    std::string commit_file(const std::string& relative, std::string_view content, const std::string& message) const;
    // Leaves `relative` (already committed) conflicted: a branch `side` and then main each commit
    // their own version of it, and main merges `side`. True when git stopped on the conflict.
    bool merge_conflict(const std::string& relative) const;
    // Adds `url` as the remote "origin", fetches it and checks out main tracking origin/main.
    void track_origin(const std::string& url) const;
    // Adds `url` as the remote "origin" and pushes main there.
    void publish_main(const std::string& url) const;

private:
    TempDir dir_;
};

// `text` without its trailing line breaks, for comparing one-line command output.
std::string trimmed(std::string text);

}  // namespace tarvel::testing
