/*
 * Counts lines for work-tree files whose diff was skipped for size. New files are read straight
 * from disk in 1 MiB pieces, counting line feeds, with a NUL in the first 8000 bytes marking them
 * binary. Changed files are gathered by path, and a single index-to-work-tree diff of just those
 * paths, with no size cap and no context lines, gives each one its added and deleted counts. All
 * counts are clamped to 32 bits.
 */
#include "git/large_file_counts.hpp"

#include "git/git_handles.hpp"
#include "git/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

namespace tarvel {

namespace {

// Clamps rather than wraps: a count of 4294967301 becomes 4294967295.
std::uint32_t saturated(std::uint64_t count) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::uint32_t new_file_lines(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    constexpr std::size_t binary_probe = 8000;
    std::string piece(1 << 20, '\0');
    std::uint64_t lines = 0;
    std::uint64_t seen = 0;
    // Starting at a line feed means an empty file counts 0 lines, not 1.
    char last = '\n';
    while (true) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::string_view bytes(piece.data(), static_cast<std::size_t>(n));
        // Only bytes not yet probed are searched: with 7000 already seen, just the first 1000 of
        // this piece are checked.
        if (seen < binary_probe && bytes.substr(0, binary_probe - seen).find('\0') != std::string_view::npos) {
            ::close(fd);
            return 0;
        }
        seen += bytes.size();
        for (const char* at = bytes.data(), *end = bytes.data() + bytes.size();
             (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr; ++at)
            ++lines;
        last = bytes.back();
    }
    ::close(fd);
    // Example: "a\nb" has one line feed and ends in 'b', so it counts 2 lines.
    return saturated(lines + (last != '\n' ? 1 : 0));
}

void count_lines_of_large_files(git_repository* repo, git_index* index, std::vector<CollectedDiff>& files) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return;
    std::unordered_map<std::string, CollectedDiff*> changed;
    for (CollectedDiff& file : files) {
        // Rows under the limit keep the counts they already have.
        if (!file.diff.over_size_limit) continue;
        if (file.diff.is_new) {
            const std::uint32_t lines = new_file_lines(std::filesystem::path(workdir) / file.path);
            file.additions = lines;
            file.deletions = 0;
        } else {
            // Keyed by path so the diff's deltas can be matched back to their rows; a row whose
            // patch fails below keeps its earlier counts.
            changed.emplace(file.path, &file);
        }
    }
    if (changed.empty()) return;
    // The changed files alone, compared as the work-tree diff compares them but read whole.
    std::vector<std::string> paths;
    for (const auto& [path, file] : changed) paths.push_back(path);
    std::vector<char*> pathspec;
    // The pointers reach into the strings of `paths`, so `paths` must stay alive and unchanged
    // until the diff call returns.
    for (std::string& path : paths) pathspec.push_back(path.data());
    git_diff_options options = worktree_diff_options();
    // Turning off pattern matching makes each path match only itself, even if it contains '*' or
    // '?'.
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    options.pathspec = {pathspec.data(), pathspec.size()};
    options.max_size = std::numeric_limits<git_off_t>::max();
    options.context_lines = 0;
    git_diff* raw = nullptr;
    if (git_diff_index_to_workdir(&raw, repo, index, &options) != 0) {
        git_error_clear();
        return;
    }
    const DiffHandle diff(raw);
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (delta->new_file.path == nullptr) continue;
        const auto found = changed.find(utf8_lossy(delta->new_file.path));
        if (found == changed.end()) continue;
        git_patch* raw_patch = nullptr;
        if (git_patch_from_diff(&raw_patch, diff.get(), i) != 0 || raw_patch == nullptr) {
            git_error_clear();
            continue;
        }
        const PatchHandle patch(raw_patch);
        std::size_t additions = 0;
        std::size_t deletions = 0;
        // If the stats call fails, this row's counts stay as they were.
        if (git_patch_line_stats(nullptr, &additions, &deletions, patch.get()) != 0) continue;
        found->second->additions = saturated(additions);
        found->second->deletions = saturated(deletions);
    }
}

}  // namespace tarvel
