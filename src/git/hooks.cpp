#include "git/hooks.hpp"

#include "git/git_handles.hpp"
#include "git/printable_text.hpp"
#include "git/repository_access.hpp"

#include <bounded_command/bounded_command.hpp>
#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string_view>

extern char** environ;

namespace tarvel {

namespace {

// A hook blocks the operation it guards; one that hangs must not block it for ever.
constexpr std::chrono::minutes hook_time_limit{5};
constexpr std::size_t hook_output_limit = 1 << 20;

// Settings that would point a git run inside the hook at another repository than this one.
constexpr std::string_view repository_variables[] = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_PREFIX", "GIT_IMPLICIT_WORK_TREE", "GIT_EDITOR",
    "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE"};

std::string without_trailing_slash(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::optional<std::string> work_tree(git_repository* repo) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return std::nullopt;
    return without_trailing_slash(workdir);
}

// git exports GIT_DIR to its hooks unless the git directory is the work tree's own ".git".
bool git_dir_is_dot_git(git_repository* repo) {
    const auto tree = work_tree(repo);
    return tree && without_trailing_slash(git_repository_path(repo)) == *tree + "/.git";
}

std::filesystem::path hooks_folder(git_repository* repo) {
    if (const auto config = config_snapshot(repo)) {
        GitBuf configured;
        if (git_config_get_path(&configured.buf, config->get(), "core.hookspath") == 0 && configured.buf.size > 0) {
            std::filesystem::path folder(configured.buf.ptr);
            // Relative to where hooks run: the work tree, or the git directory of a bare repository.
            if (folder.is_relative())
                folder = std::filesystem::path(work_tree(repo).value_or(git_repository_path(repo))) / folder;
            return folder;
        }
    }
    return std::filesystem::path(git_repository_commondir(repo)) / "hooks";
}

std::string git_date(const git_time& when) {
    const int offset = when.offset;
    const int magnitude = offset < 0 ? -offset : offset;
    return fmt::format("@{} {}{:02}{:02}", static_cast<long long>(when.time), offset < 0 ? '-' : '+', magnitude / 60,
                       magnitude % 60);
}

std::vector<std::string> hook_environment(git_repository* repo, const std::optional<CommitHookContext>& commit) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool dropped = false;
        for (std::string_view variable : repository_variables) dropped = dropped || name == variable;
        if (!dropped) environment.emplace_back(text);
    }
    environment.emplace_back("GIT_PREFIX=");
    if (!git_dir_is_dot_git(repo)) environment.push_back("GIT_DIR=" + without_trailing_slash(git_repository_path(repo)));
    if (commit) {
        environment.push_back("GIT_INDEX_FILE=" + commit->index_file);
        // Nothing is edited: the message was written in the window.
        environment.emplace_back("GIT_EDITOR=:");
        if (commit->author) {
            environment.push_back(fmt::format("GIT_AUTHOR_NAME={}", commit->author->name));
            environment.push_back(fmt::format("GIT_AUTHOR_EMAIL={}", commit->author->email));
            environment.push_back("GIT_AUTHOR_DATE=" + git_date(commit->author->when));
        }
    }
    return environment;
}

}  // namespace

std::string git_dir_path_for_hooks(git_repository* repo, const std::string& name) {
    if (git_dir_is_dot_git(repo)) return ".git/" + name;
    return (std::filesystem::path(git_repository_path(repo)) / name).string();
}

std::optional<std::string> hook_file(git_repository* repo, const std::string& name) {
    const std::filesystem::path file = hooks_folder(repo) / name;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(file.c_str(), X_OK) != 0)
        return std::nullopt;
    return file.string();
}

std::expected<void, ErrorChain> run_hook(git_repository* repo, const std::string& name,
                                         const std::vector<std::string>& arguments,
                                         const std::optional<CommitHookContext>& commit, const std::string& refused,
                                         std::string_view input) {
    const auto file = hook_file(repo, name);
    if (!file) return {};
    bounded_command::Options options;
    options.working_directory = work_tree(repo).value_or(without_trailing_slash(git_repository_path(repo)));
    options.environment = hook_environment(repo, commit);
    options.error_to_output = true;
    auto ran = bounded_command::run(*file, arguments, input, hook_output_limit, hook_time_limit, options);
    if (!ran) {
        using bounded_command::FailureKind;
        const std::string why = ran.error().kind == FailureKind::TimedOut      ? "ran longer than 5 minutes and was stopped"
                                : ran.error().kind == FailureKind::OutputLimit ? "printed more than 1 MiB and was stopped"
                                                                              : "could not run: " + ran.error().text;
        return refusal(fmt::format("the {} hook {}; {}", name, printable_text(why), refused));
    }
    if (ran->success) return {};
    std::string output = printable_text(ran->output);
    while (!output.empty() && output.back() == ' ') output.pop_back();
    const std::string status =
        ran->exit_status < 0 ? std::string("was killed") : fmt::format("exited with status {}", ran->exit_status);
    // The hook's own words first: they say what to fix.
    std::string text = fmt::format("the {} hook {}; {}", name, status, refused);
    if (!output.empty()) text += ": " + output;
    return refusal(std::move(text));
}

}  // namespace tarvel
