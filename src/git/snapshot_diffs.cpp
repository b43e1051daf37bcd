#include "git/snapshot_diffs.hpp"

#include "git/case_renames.hpp"

#include "git/git_handles.hpp"
#include "git/snapshot_reading.hpp"
#include "git/snapshot_status.hpp"
#include "git/snapshot_submodules.hpp"
#include "git/sparse_entries.hpp"
#include "git/staged_renames.hpp"
#include "git/text.hpp"
#include "git/work_tree_changes.hpp"
#include "git/work_tree_content.hpp"

#include <git2.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarvel {

namespace {

constexpr std::uint32_t context_lines = 3;
// Larger untracked or changed files show as binary instead of being read whole at every load.
constexpr git_off_t work_tree_max_size = 1024 * 1024;

// Patch texts of one diff, by file path, in the order the files were printed.
struct PatchTexts {
    std::unordered_map<std::string, std::size_t> index_of;
    std::vector<std::pair<std::string, std::string>> files;
    // Per file, one hash per hunk over its raw bytes: the text above has invalid UTF-8 replaced.
    std::vector<std::vector<std::uint64_t>> hunk_hashes;
    // Lines come grouped by delta, so the file of the previous line is remembered.
    const git_diff_delta* last_delta = nullptr;
    std::size_t last_file = no_file;
    bool skip_untracked = false;  // their diffs are made apart
    static constexpr std::size_t no_file = static_cast<std::size_t>(-1);
};

int collect_patch_line(const git_diff_delta* delta, const git_diff_hunk*, const git_diff_line* line, void* payload) {
    auto& texts = *static_cast<PatchTexts*>(payload);
    if (delta != texts.last_delta) {
        texts.last_delta = delta;
        texts.last_file = PatchTexts::no_file;
        if (texts.skip_untracked && delta->status == GIT_DELTA_UNTRACKED) return 0;
        const char* raw_path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        if (raw_path && *raw_path) {
            std::string path = utf8_lossy(raw_path);
            auto [position, inserted] = texts.index_of.try_emplace(path, texts.files.size());
            if (inserted) {
                texts.files.emplace_back(std::move(path), std::string());
                texts.hunk_hashes.emplace_back();
            }
            texts.last_file = position->second;
        }
    }
    if (texts.last_file == PatchTexts::no_file) return 0;
    std::string& text = texts.files[texts.last_file].second;
    hash_patch_line(texts.hunk_hashes[texts.last_file], line->origin, std::string_view(line->content, line->content_len));

    append_patch_line(text, line->origin, std::string_view(line->content, line->content_len));
    return 0;
}

}  // namespace

void hash_patch_line(std::vector<std::uint64_t>& hunks, char origin, std::string_view content) {
    if (origin == GIT_DIFF_LINE_HUNK_HDR) hunks.push_back(0xcbf29ce484222325ULL);
    if (hunks.empty() || origin == GIT_DIFF_LINE_FILE_HDR || origin == GIT_DIFF_LINE_HUNK_HDR) return;
    std::uint64_t& hash = hunks.back();
    const auto mix = [&](unsigned char c) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    };
    mix(static_cast<unsigned char>(origin));
    for (char c : content) mix(static_cast<unsigned char>(c));
}

void append_patch_line(std::string& text, char origin, std::string_view content) {
    switch (origin) {
    case GIT_DIFF_LINE_ADDITION: text += '+'; break;
    case GIT_DIFF_LINE_DELETION: text += '-'; break;
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
    case GIT_DIFF_LINE_BINARY:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL: break;
    default: text += ' '; break;
    }
    // Lines that are not UTF-8 are kept with replacement characters: dropping them would shift
    // every later line and make the shown hunks differ from the ones libgit2 applies.
    if (is_valid_utf8(content)) text.append(content);
    else text += utf8_lossy(content);
}

CollectedDiff collected_file(std::string path, std::string_view text, const std::vector<std::uint64_t>& hunk_hashes,
                             std::optional<git_delta_t> status) {
    FileDiff file = parse_unified_diff(path, file_extension(path), text);
    if (hunk_hashes.size() == file.hunks.size())
        for (std::size_t h = 0; h < hunk_hashes.size(); ++h) file.hunks[h].raw_hash = hunk_hashes[h];
    if (status == GIT_DELTA_ADDED || status == GIT_DELTA_UNTRACKED) file.is_new = true;
    if (status == GIT_DELTA_DELETED) file.is_deleted = true;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    for (const DiffLine& line : file.lines) {
        if (line.kind == DiffLineKind::Added) ++additions;
        else if (line.kind == DiffLineKind::Deleted) ++deletions;
    }
    return {std::move(path), std::move(file), additions, deletions};
}

bool set_entry_line_counts(std::vector<ChangeEntry>& entries, std::string_view path, std::uint32_t additions,
                           std::uint32_t deletions) {
    for (ChangeEntry& entry : entries) {
        if (entry.path == path) {
            entry.additions = additions;
            entry.deletions = deletions;
            return true;
        }
    }
    return false;
}

namespace {

std::vector<CollectedDiff> collected_diffs(git_diff* diff, bool skip_untracked) {
    PatchTexts texts;
    if (skip_untracked) {
        // Printed one by one: the whole diff's print would still open every untracked file's
        // attributes and filters.
        texts.skip_untracked = true;
        for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
            if (git_diff_get_delta(diff, i)->status == GIT_DELTA_UNTRACKED) continue;
            git_patch* raw = nullptr;
            if (git_patch_from_diff(&raw, diff, i) != 0 || raw == nullptr) continue;
            const PatchHandle patch(raw);
            git_patch_print(patch.get(), collect_patch_line, &texts);
        }
    } else {
        git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, collect_patch_line, &texts);
    }

    // The first delta of each path decides its new and deleted flags.
    std::unordered_map<std::string_view, git_delta_t> status_of;
    const std::size_t deltas = git_diff_num_deltas(diff);
    status_of.reserve(deltas);
    std::vector<std::string> delta_paths;
    delta_paths.reserve(deltas);
    for (std::size_t i = 0; i < deltas; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        const char* raw_path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        if (!raw_path) continue;
        delta_paths.push_back(utf8_lossy(raw_path));
    }
    for (std::size_t i = 0, k = 0; i < deltas; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (!delta->new_file.path && !delta->old_file.path) continue;
        status_of.try_emplace(delta_paths[k++], delta->status);
    }

    std::vector<CollectedDiff> files;
    files.reserve(texts.files.size());
    for (std::size_t f = 0; f < texts.files.size(); ++f) {
        auto& [path, text] = texts.files[f];
        const auto found = status_of.find(path);
        std::optional<git_delta_t> status;
        if (found != status_of.end()) status = found->second;
        files.push_back(collected_file(std::move(path), text, texts.hunk_hashes[f], status));
    }
    return files;
}

}  // namespace

std::vector<CollectedDiff> collected_diffs(git_diff* diff) { return collected_diffs(diff, false); }

std::vector<CollectedDiff> collected_diffs_but_untracked(git_diff* diff) { return collected_diffs(diff, true); }

// A file the diff did not read (over the size limit, or binary by attribute) has no work-tree id,
// so its shown diff stays the same whatever it holds; its stat stamp stands for its bytes instead.
void mark_unread_files(git_repository* repo, git_diff* diff, std::vector<CollectedDiff>& files) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return;
    std::unordered_map<std::string_view, std::size_t> file_of;
    for (std::size_t f = 0; f < files.size(); ++f) file_of.try_emplace(files[f].path, f);
    for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta->status == GIT_DELTA_DELETED || delta->new_file.path == nullptr) continue;
        if (!git_oid_is_zero(&delta->new_file.id)) continue;
        const auto found = file_of.find(utf8_lossy(delta->new_file.path));
        if (found == file_of.end()) continue;
        FileDiff& file = files[found->second].diff;
        if (file.unread_stamp) continue;  // the path's first delta decides
        file.unread_stamp = stat_stamp(std::filesystem::path(workdir) / delta->new_file.path);
        file.over_size_limit = delta->new_file.size > static_cast<std::uint64_t>(work_tree_max_size);
    }
}

namespace {

// The first entry of each path in one change list, so that a load with many files finds each
// file's entry at once instead of searching the list for it.
class EntriesByPath {
public:
    explicit EntriesByPath(std::vector<ChangeEntry>& entries) {
        first_.reserve(entries.size());
        for (ChangeEntry& entry : entries) first_.try_emplace(entry.path, &entry);
    }
    bool set_counts(std::string_view path, std::uint32_t additions, std::uint32_t deletions) const {
        const auto found = first_.find(path);
        if (found == first_.end()) return false;
        found->second->additions = additions;
        found->second->deletions = deletions;
        return true;
    }

private:
    std::unordered_map<std::string_view, ChangeEntry*> first_;
};

}  // namespace

void add_collected_diffs(std::vector<CollectedDiff>& files, RepoSnapshot& snapshot, DiffMap& diff_map, bool staged) {
    std::vector<ChangeEntry> none;
    const EntriesByPath first_list(staged ? snapshot.staged : snapshot.unstaged);
    const EntriesByPath untracked(staged ? none : snapshot.untracked);
    diff_map.reserve(diff_map.size() + files.size());
    for (CollectedDiff& file : files) {
        if (!first_list.set_counts(file.path, file.additions, file.deletions) && !staged)
            untracked.set_counts(file.path, file.additions, file.deletions);
        diff_map.insert_or_assign(DiffKey{std::move(file.path), staged}, std::move(file.diff));
    }
}

void collect_staged_diffs(git_diff* diff, RepoSnapshot& snapshot, DiffMap& diff_map) {
    std::vector<CollectedDiff> files = collected_diffs(diff);
    add_collected_diffs(files, snapshot, diff_map, true);
}

void collect_worktree_diffs(git_repository* repo, git_diff* diff, RepoSnapshot& snapshot, DiffMap& diff_map) {
    std::vector<CollectedDiff> files = collected_diffs(diff);
    mark_unread_files(repo, diff, files);
    add_collected_diffs(files, snapshot, diff_map, false);
}

git_diff_options worktree_diff_options() {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    // Submodules are read apart (snapshot_submodules), without the library's leaking status.
    options.flags |= GIT_DIFF_IGNORE_SUBMODULES;
    options.context_lines = context_lines;
    options.max_size = work_tree_max_size;
    return options;
}

git_diff_options staged_diff_options() {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.context_lines = context_lines;
    return options;
}

namespace {

// HEAD's tree for the index comparison: null for an unborn HEAD, which compares with nothing; a
// HEAD whose commit or tree cannot be read is a failure, never an empty tree (every file would
// read as added).
std::expected<TreeHandle, ErrorChain> head_tree(git_repository* repo) {
    git_reference* raw_head = nullptr;
    const int rc = git_repository_head(&raw_head, repo);
    if (rc == GIT_EUNBORNBRANCH) return TreeHandle(nullptr);
    if (rc != 0) return part_failure(rc, "could not read HEAD");
    ReferenceHandle head(raw_head);
    git_object* peeled = nullptr;
    if (int peel = git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT); peel != 0)
        return part_failure(peel, "bad object HEAD");
    const CommitHandle commit(reinterpret_cast<git_commit*>(peeled));
    git_tree* tree = nullptr;
    if (int read = git_commit_tree(&tree, commit.get()); read != 0)
        return part_failure(read, "unable to read tree " + oid_text(git_commit_tree_id(commit.get())));
    return TreeHandle(tree);
}

DiffHandle index_diff(git_repository* repo, git_tree* tree, git_index* index) {
    const git_diff_options options = staged_diff_options();
    git_diff* raw = nullptr;
    if (git_diff_tree_to_index(&raw, repo, tree, index, &options) != 0) return nullptr;
    return DiffHandle(raw);
}

}  // namespace

// Files a sparse checkout keeps out of the work tree (skip-worktree) look deleted to libgit2's diff;
// they are no change, and listing them would let "stage all" delete them from the branch.
void drop_sparse_paths(git_repository* repo, RepoSnapshot& snapshot, DiffMap& diff_map) {
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) != 0) return;
    const IndexHandle index(raw);
    const std::vector<KeptEntry> sparse = skip_worktree_entries(index.get());
    if (sparse.empty()) return;
    std::unordered_set<std::string_view> paths;
    for (const KeptEntry& kept : sparse) paths.insert(kept.path);
    for (auto* list : {&snapshot.staged, &snapshot.unstaged, &snapshot.untracked})
        std::erase_if(*list, [&](const ChangeEntry& entry) { return paths.contains(entry.path); });
    for (const KeptEntry& kept : sparse) {
        diff_map.erase(DiffKey{kept.path, false});
        diff_map.erase(DiffKey{kept.path, true});
    }
}

// A conflicted path has only its merge stages in the index, so its staged diff would read as a
// deletion. It shows the work-tree file against HEAD instead, conflict markers included, as
// `git diff HEAD` does.
void show_conflicts_against_head(git_repository* repo, git_tree* head, RepoSnapshot& snapshot, DiffMap& diff_map) {
    std::vector<std::string> paths;
    for (const ChangeEntry& entry : snapshot.staged)
        if (entry.kind == ChangeKind::Conflicted) paths.push_back(entry.path);
    if (paths.empty()) return;
    std::vector<char*> patterns;
    for (std::string& path : paths) patterns.push_back(path.data());
    git_diff_options options = worktree_diff_options();
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    options.pathspec = {patterns.data(), patterns.size()};
    git_diff* raw = nullptr;
    if (git_diff_tree_to_workdir(&raw, repo, head, &options) != 0) return;
    const DiffHandle diff(raw);
    for (const std::string& path : paths) diff_map.erase(DiffKey{path, true});
    collect_staged_diffs(diff.get(), snapshot, diff_map);
}

PartRead read_changes(git_repository* repo, RepoSnapshot& snapshot, DiffMap& diff_map) {
    return read_changes(repo, snapshot, diff_map, default_work_tree_split());
}

PartRead read_changes(git_repository* repo, RepoSnapshot& snapshot, DiffMap& diff_map, const WorkTreeSplit& split) {
    const auto head_read = head_tree(repo);
    if (!head_read) return std::unexpected(head_read.error());
    const TreeHandle& head = *head_read;
    // The work tree is compared on other threads while this one compares HEAD with the index.
    WorkTreeReading work_tree(repo, split);
    if (!work_tree.index()) {
        git_index* raw = nullptr;
        const int rc = git_repository_index(&raw, repo);
        IndexHandle held(raw);
        return part_failure(rc < 0 ? rc : GIT_ERROR, "could not read the index");
    }
    const DiffHandle index = index_diff(repo, head.get(), work_tree.index());
    if (!index) return part_failure(GIT_ERROR, "could not compare HEAD with the index");
    std::optional<WorkTreeChanges> changes = work_tree.result();
    if (!changes) return std::unexpected(ErrorChain::message("could not compare the work tree with the index"));
    // Each path's staged diff is its own; the status pairs staged renames as git status does.
    std::vector<CollectedDiff> staged = collected_diffs(index.get());
    const std::vector<StagedRename> renames = find_staged_renames(repo, index.get());
    std::vector<SideStatus> index_side = index_side_statuses(index.get(), work_tree.index());
    const bool ignore_case = git_diff_is_sorted_icase(index.get());
    if (!renames.empty()) sort_side_statuses(index_side, ignore_case);
    read_status(index_side, changes->statuses, ignore_case, snapshot);
    add_collected_diffs(changes->files, snapshot, diff_map, false);
    add_collected_diffs(staged, snapshot, diff_map, true);
    show_staged_renames(renames, snapshot, diff_map);
    // A file added with intent to add has nothing staged to show.
    for (const SideStatus& status : index_side)
        if (status.flags == intent_to_add_status) diff_map.erase(DiffKey{status.path, true});
    show_conflicts_against_head(repo, head.get(), snapshot, diff_map);
    read_submodule_changes(repo, snapshot, diff_map);
    drop_sparse_paths(repo, snapshot, diff_map);
    list_case_only_deletions(repo, work_tree.index(), snapshot, diff_map);
    return {};
}

}  // namespace tarvel
