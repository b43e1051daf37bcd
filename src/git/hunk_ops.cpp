#include "git/hunk_ops.hpp"

#include "git/git_handles.hpp"
#include "git/local_ops.hpp"
#include "git/repository_access.hpp"
#include "git/snapshot_loader.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace tarvel {

namespace {

enum class DiffSide { WorkTree, Index };

struct HunkDiffRequest {
    DiffSide side;
    bool include_untracked = false;
    bool reverse = false;
};

// Diff of one file with the snapshot's options, so a fresh hunk matches the shown one; pathspec
// matching is off, so "*", "?" or "[" in the path match only themselves.
std::expected<DiffHandle, int> file_diff(git_repository* repo, const std::string& path, HunkDiffRequest request) {
    git_diff_options options = request.side == DiffSide::WorkTree ? worktree_diff_options() : staged_diff_options();
    constexpr std::uint32_t untracked_flags =
        GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    if (!request.include_untracked) options.flags &= ~untracked_flags;
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    if (request.reverse) options.flags |= GIT_DIFF_REVERSE;
    char* pathspec[] = {const_cast<char*>(path.c_str())};
    options.pathspec = {pathspec, 1};
    git_diff* raw = nullptr;
    int rc = 0;
    if (request.side == DiffSide::WorkTree) {
        rc = git_diff_index_to_workdir(&raw, repo, nullptr, &options);
    } else {
        TreeHandle tree;
        if (auto commit = head_commit(repo)) {
            git_tree* tree_raw = nullptr;
            if (git_commit_tree(&tree_raw, commit->get()) == 0) tree.reset(tree_raw);
        }
        rc = git_diff_tree_to_index(&raw, repo, tree.get(), nullptr, &options);
    }
    if (rc < 0) return std::unexpected(rc);
    return DiffHandle(raw);
}

bool same_path(const char* candidate, const std::string& path) {
    return candidate != nullptr && std::filesystem::path(candidate) == std::filesystem::path(path);
}

// Index of the file's delta in `diff`, chosen as the apply filter chooses it.
std::optional<std::size_t> find_delta(git_diff* diff, const std::string& path) {
    HunkFilter probe{path};
    for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i)
        if (delta_path_filter(probe, git_diff_get_delta(diff, i)) == apply_this) return i;
    return std::nullopt;
}

// The hunk as the snapshot would show it: the diff goes through the loader's own text conversion.
std::optional<HunkIdentity> fresh_identity(git_diff* diff, const std::string& path, bool staged, std::uint64_t hunk) {
    RepoSnapshot scratch;
    DiffMap files;
    collect_file_diffs(diff, scratch, files, staged);
    const auto found = files.find(DiffKey{path, staged});
    if (found == files.end()) return std::nullopt;
    return hunk_identity(found->second, hunk);
}

// One side of a hunk: the lines it expects (old) or leaves (new), with their line ends.
struct HunkSides {
    git_diff_hunk header{};
    std::vector<std::string> old_side;
    std::vector<std::string> new_side;
};

std::optional<HunkSides> hunk_sides(git_diff* diff, std::size_t delta, std::uint64_t hunk) {
    git_patch* raw = nullptr;
    if (git_patch_from_diff(&raw, diff, delta) < 0 || raw == nullptr) return std::nullopt;
    PatchHandle patch(raw);
    if (hunk >= git_patch_num_hunks(patch.get())) return std::nullopt;
    const git_diff_hunk* header = nullptr;
    std::size_t lines = 0;
    if (git_patch_get_hunk(&header, &lines, patch.get(), hunk) < 0) return std::nullopt;
    HunkSides sides{*header, {}, {}};
    for (std::size_t i = 0; i < lines; ++i) {
        const git_diff_line* line = nullptr;
        if (git_patch_get_line_in_hunk(&line, patch.get(), hunk, i) < 0) return std::nullopt;
        std::string content(line->content, line->content_len);
        if (line->origin == GIT_DIFF_LINE_CONTEXT || line->origin == GIT_DIFF_LINE_DELETION)
            sides.old_side.push_back(content);
        if (line->origin == GIT_DIFF_LINE_CONTEXT || line->origin == GIT_DIFF_LINE_ADDITION)
            sides.new_side.push_back(std::move(content));
    }
    return sides;
}

// The reversed diff's hunk must take back exactly the forward hunk: same ranges, sides swapped.
bool undoes(const HunkSides& reverse, const HunkSides& forward) {
    return reverse.header.old_start == forward.header.new_start &&
           reverse.header.old_lines == forward.header.new_lines &&
           reverse.header.new_start == forward.header.old_start &&
           reverse.header.new_lines == forward.header.old_lines && reverse.old_side == forward.new_side &&
           reverse.new_side == forward.old_side;
}

int delta_adapter(const git_diff_delta* delta, void* payload) {
    return delta_path_filter(*static_cast<HunkFilter*>(payload), delta);
}

int hunk_adapter(const git_diff_hunk* hunk, void* payload) {
    return hunk_ordinal_filter(*static_cast<HunkFilter*>(payload), hunk);
}

// git_apply restricted to one hunk of one file; the result says whether that hunk was offered.
std::expected<bool, int> apply_one_hunk(git_repository* repo, git_diff* diff, git_apply_location_t location,
                                        const std::string& path, std::uint64_t hunk) {
    HunkFilter filter{path, hunk};
    git_apply_options options;
    git_apply_options_init(&options, GIT_APPLY_OPTIONS_VERSION);
    options.delta_cb = delta_adapter;
    options.hunk_cb = hunk_adapter;
    options.payload = &filter;
    if (int rc = git_apply(repo, diff, location, &options); rc < 0) return std::unexpected(rc);
    return filter.seen;
}

std::unexpected<ErrorChain> refusal(std::string text) { return std::unexpected(ErrorChain::message(std::move(text))); }

std::unexpected<ErrorChain> not_found(std::uint64_t hunk, const std::string& path) {
    return refusal(fmt::format("hunk {} not found for {}", hunk, path));
}

std::unexpected<ErrorChain> library_failure(int code, std::string context) {
    return std::unexpected(ErrorChain::from_libgit2(code).with_context(std::move(context)));
}

struct CheckedHunk {
    std::size_t delta = 0;
    git_delta_t status = GIT_DELTA_UNMODIFIED;
};

// The fresh diff must hold the hunk the user saw, at the same index; nothing has been changed yet.
std::expected<CheckedHunk, ErrorChain> check_shown_hunk(git_diff* diff, const std::string& path, bool staged,
                                                        std::uint64_t hunk, const HunkIdentity& shown) {
    auto delta = find_delta(diff, path);
    if (!delta) return not_found(hunk, path);
    auto fresh = fresh_identity(diff, path, staged, hunk);
    if (!fresh) return not_found(hunk, path);
    if (*fresh != shown) return refusal("file changed since it was shown");
    return CheckedHunk{*delta, git_diff_get_delta(diff, *delta)->status};
}

// Applies the reversed diff's hunk after making sure it takes back exactly the shown forward hunk.
std::expected<void, ErrorChain> apply_reverse_hunk(git_repository* repo, git_diff* forward, std::size_t forward_delta,
                                                   const std::string& path, std::uint64_t hunk, HunkDiffRequest request,
                                                   git_apply_location_t location, const std::string& diff_context,
                                                   const std::string& apply_context) {
    request.reverse = true;
    auto reverse = file_diff(repo, path, request);
    if (!reverse) return library_failure(reverse.error(), diff_context);
    auto reverse_delta = find_delta(reverse->get(), path);
    if (!reverse_delta) return not_found(hunk, path);
    auto undo = hunk_sides(reverse->get(), *reverse_delta, hunk);
    auto done = hunk_sides(forward, forward_delta, hunk);
    if (!undo || !done) return not_found(hunk, path);
    if (!undoes(*undo, *done)) return refusal("file changed since it was shown");
    auto applied = apply_one_hunk(repo, reverse->get(), location, path, hunk);
    if (!applied) return library_failure(applied.error(), apply_context);
    if (!*applied) return not_found(hunk, path);
    return {};
}

bool is_untracked(unsigned status) { return (status & GIT_STATUS_WT_NEW) && !(status & GIT_STATUS_INDEX_NEW); }

}  // namespace

int delta_path_filter(HunkFilter& state, const git_diff_delta* delta) {
    if (delta == nullptr) return skip_this;
    if (same_path(delta->new_file.path, state.path)) return apply_this;
    return same_path(delta->old_file.path, state.path) ? apply_this : skip_this;
}

int hunk_ordinal_filter(HunkFilter& state, const git_diff_hunk*) {
    const bool wanted = state.offered == state.wanted;
    if (wanted) state.seen = true;
    ++state.offered;
    return wanted ? apply_this : skip_this;
}

std::expected<void, ErrorChain> apply_hunk_to_index(const std::filesystem::path& repo_path, const std::string& path,
                                                    std::uint64_t hunk, const HunkIdentity& shown, bool unstage) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    const std::string diff_context = unstage ? "diff HEAD..index for unstage" : "diff index..workdir for stage";
    const HunkDiffRequest request =
        unstage ? HunkDiffRequest{DiffSide::Index} : HunkDiffRequest{DiffSide::WorkTree, true};
    auto forward = file_diff(repo->get(), path, request);
    if (!forward) return library_failure(forward.error(), diff_context);
    auto checked = check_shown_hunk(forward->get(), path, unstage, hunk, shown);
    if (!checked) return std::unexpected(std::move(checked.error()));

    // A file that comes or goes whole is staged or unstaged whole; its one hunk is all of it.
    const git_delta_t status = checked->status;
    const bool whole_file = status == GIT_DELTA_DELETED || status == GIT_DELTA_RENAMED ||
                            (unstage ? status == GIT_DELTA_ADDED : status == GIT_DELTA_UNTRACKED);
    if (whole_file) {
        repo->reset();
        return unstage ? unstage_path(repo_path, path) : stage_path(repo_path, path);
    }
    const std::string apply_context = fmt::format("git apply {} hunk {} of {}", unstage ? "(reverse)" : "", hunk, path);
    if (unstage)
        return apply_reverse_hunk(repo->get(), forward->get(), checked->delta, path, hunk, request,
                                  GIT_APPLY_LOCATION_INDEX, diff_context, apply_context);
    auto applied = apply_one_hunk(repo->get(), forward->get(), GIT_APPLY_LOCATION_INDEX, path, hunk);
    if (!applied) return library_failure(applied.error(), apply_context);
    if (!*applied) return not_found(hunk, path);
    return {};
}

std::expected<void, ErrorChain> discard_hunk_in_worktree(const std::filesystem::path& repo_path,
                                                         const std::string& path, std::uint64_t hunk,
                                                         const HunkIdentity& shown) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    const std::string diff_context = "diff index..workdir for discard";
    const HunkDiffRequest request{DiffSide::WorkTree};
    auto forward = file_diff(repo->get(), path, request);
    if (!forward) return library_failure(forward.error(), diff_context);
    auto checked = check_shown_hunk(forward->get(), path, false, hunk, shown);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (checked->status == GIT_DELTA_DELETED || checked->status == GIT_DELTA_RENAMED) {
        repo->reset();
        return discard_path(repo_path, path);
    }
    // The reversed delta carries the index's mode; a changed executable bit is no hunk and stays.
    const git_diff_delta* delta = git_diff_get_delta(forward->get(), checked->delta);
    const auto root = work_tree_root(repo->get());
    struct stat before {};
    const bool keep_mode = delta->old_file.mode != delta->new_file.mode && root &&
                           ::lstat((*root / path).c_str(), &before) == 0 && S_ISREG(before.st_mode);
    auto discarded =
        apply_reverse_hunk(repo->get(), forward->get(), checked->delta, path, hunk, request, GIT_APPLY_LOCATION_WORKDIR,
                           diff_context, fmt::format("git discard hunk {} of {}", hunk, path));
    if (discarded && keep_mode && ::chmod((*root / path).c_str(), before.st_mode & 07777) != 0)
        return std::unexpected(
            ErrorChain::system_errno(errno).with_context(fmt::format("git discard hunk {} of {}", hunk, path)));
    return discarded;
}

std::expected<void, ErrorChain> discard_path(const std::filesystem::path& repo_path, const std::string& path) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    unsigned status = 0;
    if (git_status_file(&status, repo->get(), path.c_str()) == 0 && is_untracked(status)) {
        const auto root = work_tree_root(repo->get());
        struct stat info {};
        // lstat: a dangling symbolic link is still an untracked entry to remove.
        if (!root || ::lstat((*root / path).c_str(), &info) != 0) return {};
        if (::unlink((*root / path).c_str()) != 0)
            return std::unexpected(
                ErrorChain::system_errno(errno).with_context(fmt::format("remove untracked {}", path)));
        return {};
    }
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    options.checkout_strategy = (options.checkout_strategy & ~0xFu) | GIT_CHECKOUT_FORCE;
    options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    char* paths[] = {const_cast<char*>(path.c_str())};
    options.paths = {paths, 1};
    if (int rc = git_checkout_index(repo->get(), nullptr, &options); rc < 0)
        return library_failure(rc, fmt::format("git restore {}", path));
    return {};
}

}  // namespace tarvel
