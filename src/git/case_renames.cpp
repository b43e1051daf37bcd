/*
 * Finds index entries whose exact file name has vanished while a sibling whose name differs only
 * in case exists. It then lists each one as an unstaged deletion, with a diff of the blob against
 * empty content. Any listing already made for that path is replaced, and the sorted order of
 * snapshot.unstaged is kept.
 */
#include "git/case_renames.hpp"

#include "git/diff_parser.hpp"
#include "git/git_handles.hpp"
#include "git/sparse_entries.hpp"
#include "git/text.hpp"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace tarvel {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::vector<std::string> entries_missing_by_exact_name(git_repository* repo, git_index* index) {
    std::vector<std::string> missing;
    const char* workdir = git_repository_workdir(repo);
    // Without a work tree or a case-folding index, nothing is returned.
    if (!workdir || !(git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE)) return missing;
    const std::filesystem::path root(workdir);
    for (std::size_t i = 0, count = git_index_entrycount(index); i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        // Conflict stages, submodules, skip-worktree and intent-to-add entries are skipped.
        if (GIT_INDEX_ENTRY_STAGE(entry) != 0 || entry->mode == GIT_FILEMODE_COMMIT ||
            (entry->flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)))
            continue;
        struct stat info {};
        // The entry is skipped when it exists or when lstat fails for any reason other than ENOENT
        // or ENOTDIR. ENOTDIR covers a parent that is now a file.
        if (::lstat((root / entry->path).c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) continue;
        // Only where another name stands for it: a plain deletion libgit2 already sees.
        const std::filesystem::path folder = (root / entry->path).parent_path();
        const std::string name = std::filesystem::path(entry->path).filename().string();
        std::error_code error;
        // If the folder cannot be read, the error leaves the loop empty and the entry is not
        // listed.
        for (const auto& other : std::filesystem::directory_iterator(folder, error)) {
            const std::string other_name = other.path().filename().string();
            // strncasecmp folds only ASCII letters, so names that differ only in the case of
            // non-ASCII characters are never paired.
            if (other_name != name && equal_ignoring_ascii_case(other_name, name)) {
                missing.emplace_back(entry->path);
                break;
            }
        }
    }
    return missing;
}

void list_case_only_deletions(git_repository* repo, git_index* index, RepoSnapshot& snapshot, DiffMap& diff_map) {
    for (const std::string& path : entries_missing_by_exact_name(repo, index)) {
        const git_index_entry* entry = git_index_get_bypath(index, path.c_str(), 0);
        if (!entry) continue;
        git_blob* raw = nullptr;
        // A blob or patch failure clears the libgit2 error and skips the path, leaving whatever
        // listing it already had.
        if (git_blob_lookup(&raw, repo, &entry->id) != 0) {
            git_error_clear();
            continue;
        }
        const GitHandle<git_blob, git_blob_free> blob(raw);
        git_diff_options options = GIT_DIFF_OPTIONS_INIT;
        git_patch* patch_raw = nullptr;
        // The blob is diffed against a null, zero-length buffer, so every line of it comes out as
        // deleted.
        if (git_patch_from_blob_and_buffer(&patch_raw, blob.get(), path.c_str(), nullptr, 0, nullptr, &options) != 0) {
            git_error_clear();
            continue;
        }
        const PatchHandle patch(patch_raw);
        GitBuf text;
        if (git_patch_to_buf(&text.buf, patch.get()) != 0) {
            git_error_clear();
            continue;
        }
        FileDiff diff = parse_unified_diff(path, file_extension(path), std::string_view(text.buf.ptr, text.buf.size));
        diff.is_deleted = true;
        ChangeEntry change{path, std::nullopt, 0, 0, ChangeArea::Unstaged, ChangeKind::Deleted};
        for (const DiffLine& line : diff.lines)
            if (line.kind == DiffLineKind::Deleted) ++change.deletions;
        // Any existing listing for the path is removed first. The new entry then goes in at its
        // lower_bound position, which relies on unstaged being sorted by path.
        std::erase_if(snapshot.unstaged, [&](const ChangeEntry& listed) { return listed.path == path; });
        const auto at =
            std::lower_bound(snapshot.unstaged.begin(), snapshot.unstaged.end(), path,
                             [](const ChangeEntry& listed, const std::string& p) { return listed.path < p; });
        snapshot.unstaged.insert(at, std::move(change));
        // This replaces any diff already stored under the same key.
        diff_map.insert_or_assign(DiffKey{path, false}, std::move(diff));
    }
}

}  // namespace tarvel
