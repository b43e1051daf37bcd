#include "git/snapshot_loader.hpp"

#include "git/commit_graph_compat.hpp"
#include "git/git_handles.hpp"
#include "git/history_lanes.hpp"
#include "git/remote_config.hpp"
#include "git/utf8_text.hpp"

#include <vesk_ui/format.hpp>

#include <strings.h>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace tarvel {

namespace {

constexpr std::size_t history_limit = 400;
constexpr std::uint32_t context_lines = 3;
// Larger untracked or changed files show as binary instead of being read whole at every load.
constexpr git_off_t work_tree_max_size = 1024 * 1024;
// A walk or iterator that keeps failing would otherwise never end.
constexpr int max_consecutive_failures = 64;

using ConfigSnapshotHandle = ConfigHandle;
using ReferenceIteratorHandle = GitHandle<git_reference_iterator, git_reference_iterator_free>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The text when it is valid UTF-8, else nothing.
std::optional<std::string> utf8_text(const char* text) {
    if (!text) return std::nullopt;
    const std::string_view view(text);
    if (!is_valid_utf8(view)) return std::nullopt;
    return std::string(view);
}

std::string oid_text(const git_oid* oid) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, oid);
    return hex;
}

std::optional<std::string> discovered_git_dir(const std::filesystem::path& path) {
    GitBuf found;
    if (git_repository_discover(&found.buf, path.c_str(), 1, nullptr) != 0) return std::nullopt;
    return std::string(found.buf.ptr, found.buf.size);
}

RepositoryHandle open_discovered(const std::filesystem::path& path) {
    ensure_libgit2();
    const auto git_dir = discovered_git_dir(path);
    if (!git_dir) return nullptr;
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, git_dir->c_str()) != 0) return nullptr;
    return RepositoryHandle(raw);
}

void read_work_tree(git_repository* repo, RepoSnapshot& snapshot) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return;
    snapshot.path = utf8_lossy(workdir);
    std::string_view trimmed = snapshot.path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    snapshot.name = last.empty() ? "repository" : std::string(last);
}

// A snapshot of the configuration: libgit2 refuses string reads on the live object.
void read_identity(git_repository* repo, RepoSnapshot& snapshot) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) return;
    ConfigSnapshotHandle config(raw);
    const auto read = [&](const char* name) -> std::string {
        const char* value = nullptr;
        if (git_config_get_string(&value, config.get(), name) != 0 || !value) return {};
        return std::string(value);
    };
    snapshot.user_name = read("user.name");
    snapshot.user_email = read("user.email");
}

ReferenceHandle repository_head(git_repository* repo) {
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repo) != 0) return nullptr;
    return ReferenceHandle(raw);
}

std::string head_label(git_reference* head) {
    if (!head) return "(no commits yet)";
    if (git_reference_is_branch(head)) return utf8_text(git_reference_shorthand(head)).value_or("HEAD");
    const git_oid* target = git_reference_target(head);
    return "detached @ " + (target ? short_id(oid_text(target)) : std::string("HEAD"));
}

// One side's status bits for one path, in the diff's sorted order.
struct SideStatus {
    const char* path;
    unsigned flags;
};

unsigned index_status_flag(git_delta_t status) {
    switch (status) {
    case GIT_DELTA_ADDED: return GIT_STATUS_INDEX_NEW;
    case GIT_DELTA_DELETED: return GIT_STATUS_INDEX_DELETED;
    case GIT_DELTA_MODIFIED: return GIT_STATUS_INDEX_MODIFIED;
    case GIT_DELTA_RENAMED: return GIT_STATUS_INDEX_RENAMED;
    case GIT_DELTA_TYPECHANGE: return GIT_STATUS_INDEX_TYPECHANGE;
    case GIT_DELTA_CONFLICTED: return GIT_STATUS_CONFLICTED;
    default: return 0;
    }
}

unsigned work_tree_status_flag(git_delta_t status) {
    switch (status) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_UNTRACKED: return GIT_STATUS_WT_NEW;
    case GIT_DELTA_DELETED: return GIT_STATUS_WT_DELETED;
    case GIT_DELTA_MODIFIED: return GIT_STATUS_WT_MODIFIED;
    case GIT_DELTA_RENAMED: return GIT_STATUS_WT_RENAMED;
    case GIT_DELTA_TYPECHANGE: return GIT_STATUS_WT_TYPECHANGE;
    case GIT_DELTA_IGNORED: return GIT_STATUS_IGNORED;
    case GIT_DELTA_UNREADABLE: return GIT_STATUS_WT_UNREADABLE;
    case GIT_DELTA_CONFLICTED: return GIT_STATUS_CONFLICTED;
    default: return 0;
    }
}

std::vector<SideStatus> side_statuses(git_diff* diff, bool index_side) {
    std::vector<SideStatus> statuses;
    const std::size_t count = git_diff_num_deltas(diff);
    statuses.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        // Without type-change detection libgit2 splits a type change into a deletion and an addition
        // of the same path, where the status list reports one type change.
        if (delta->status == GIT_DELTA_DELETED && i + 1 < count) {
            const git_diff_delta* next = git_diff_get_delta(diff, i + 1);
            if ((next->status == GIT_DELTA_ADDED || next->status == GIT_DELTA_UNREADABLE) &&
                std::strcmp(next->old_file.path, delta->old_file.path) == 0) {
                statuses.push_back(
                    {delta->old_file.path, index_side ? GIT_STATUS_INDEX_TYPECHANGE : GIT_STATUS_WT_TYPECHANGE});
                ++i;
                continue;
            }
        }
        statuses.push_back({delta->old_file.path,
                            index_side ? index_status_flag(delta->status) : work_tree_status_flag(delta->status)});
    }
    return statuses;
}

void add_change_entries(RepoSnapshot& snapshot, const char* raw_path, unsigned flags) {
    auto path = utf8_text(raw_path);
    if (!path || path->empty()) return;
    const auto add = [&](std::vector<ChangeEntry>& list, ChangeArea area, ChangeKind kind) {
        list.push_back(ChangeEntry{*path, std::nullopt, 0, 0, area, kind});
    };
    if (flags & GIT_STATUS_CONFLICTED) add(snapshot.staged, ChangeArea::Unstaged, ChangeKind::Conflicted);
    else if (flags & GIT_STATUS_INDEX_NEW) add(snapshot.staged, ChangeArea::Staged, ChangeKind::Added);
    else if (flags & GIT_STATUS_INDEX_MODIFIED) add(snapshot.staged, ChangeArea::Staged, ChangeKind::Modified);
    else if (flags & GIT_STATUS_INDEX_DELETED) add(snapshot.staged, ChangeArea::Staged, ChangeKind::Deleted);
    else if (flags & GIT_STATUS_INDEX_RENAMED) add(snapshot.staged, ChangeArea::Staged, ChangeKind::Renamed);

    if (flags & GIT_STATUS_WT_NEW) add(snapshot.untracked, ChangeArea::Untracked, ChangeKind::Untracked);
    else if (flags & GIT_STATUS_WT_MODIFIED) add(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Modified);
    else if (flags & GIT_STATUS_WT_DELETED) add(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Deleted);
    else if (flags & GIT_STATUS_WT_RENAMED) add(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Renamed);
}

// The change lists, from the same two diffs the status list would compute (head-to-index and
// index-to-work-tree, no rename detection), paired by path in status order. Building them from the
// diffs the loader needs anyway spares a second work-tree scan and tree comparison per load.
void read_status(git_diff* index_diff, git_diff* work_tree_diff, RepoSnapshot& snapshot) {
    const std::vector<SideStatus> index_side = side_statuses(index_diff, true);
    const std::vector<SideStatus> work_tree_side = side_statuses(work_tree_diff, false);
    const auto compare = git_diff_is_sorted_icase(index_diff) ? strcasecmp : std::strcmp;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < index_side.size() || j < work_tree_side.size()) {
        const int order = j == work_tree_side.size() ? -1
                          : i == index_side.size()   ? 1
                                                     : compare(index_side[i].path, work_tree_side[j].path);
        if (order < 0) {
            add_change_entries(snapshot, index_side[i].path, index_side[i].flags);
            ++i;
        } else if (order > 0) {
            add_change_entries(snapshot, work_tree_side[j].path, work_tree_side[j].flags);
            ++j;
        } else {
            add_change_entries(snapshot, index_side[i].path, index_side[i].flags | work_tree_side[j].flags);
            ++i;
            ++j;
        }
    }
}

// Patch texts of one diff, by file path, in the order the files were printed.
struct PatchTexts {
    std::unordered_map<std::string, std::size_t> index_of;
    std::vector<std::pair<std::string, std::string>> files;
    // Lines come grouped by delta, so the file of the previous line is remembered.
    const git_diff_delta* last_delta = nullptr;
    std::size_t last_file = no_file;
    static constexpr std::size_t no_file = static_cast<std::size_t>(-1);
};

int collect_patch_line(const git_diff_delta* delta, const git_diff_hunk*, const git_diff_line* line, void* payload) {
    auto& texts = *static_cast<PatchTexts*>(payload);
    if (delta != texts.last_delta) {
        texts.last_delta = delta;
        texts.last_file = PatchTexts::no_file;
        const char* raw_path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        if (raw_path && *raw_path) {
            std::string path = utf8_lossy(raw_path);
            auto [position, inserted] = texts.index_of.try_emplace(path, texts.files.size());
            if (inserted) texts.files.emplace_back(std::move(path), std::string());
            texts.last_file = position->second;
        }
    }
    if (texts.last_file == PatchTexts::no_file) return 0;
    std::string& text = texts.files[texts.last_file].second;

    switch (line->origin) {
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
    const std::string_view content(line->content, line->content_len);
    if (is_valid_utf8(content)) text.append(content);
    else text += utf8_lossy(content);
    return 0;
}

}  // namespace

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

void collect_file_diffs(git_diff* diff, RepoSnapshot& snapshot, DiffMap& diff_map, bool staged) {
    PatchTexts texts;
    git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, collect_patch_line, &texts);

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

    for (auto& [path, text] : texts.files) {
        FileDiff file = parse_unified_diff(path, file_extension(path), text);
        if (const auto found = status_of.find(path); found != status_of.end()) {
            if (found->second == GIT_DELTA_ADDED || found->second == GIT_DELTA_UNTRACKED) file.is_new = true;
            if (found->second == GIT_DELTA_DELETED) file.is_deleted = true;
        }
        std::uint32_t additions = 0;
        std::uint32_t deletions = 0;
        for (const DiffLine& line : file.lines) {
            if (line.kind == DiffLineKind::Added) ++additions;
            else if (line.kind == DiffLineKind::Deleted) ++deletions;
        }
        if (staged) {
            set_entry_line_counts(snapshot.staged, path, additions, deletions);
        } else if (!set_entry_line_counts(snapshot.unstaged, path, additions, deletions)) {
            set_entry_line_counts(snapshot.untracked, path, additions, deletions);
        }
        diff_map.insert_or_assign(DiffKey{path, staged}, std::move(file));
    }
}

std::vector<std::string> utf8_strings(const git_strarray& array) {
    std::vector<std::string> strings;
    strings.reserve(array.count);
    for (std::size_t i = 0; i < array.count; ++i) {
        if (auto text = utf8_text(array.strings[i])) strings.push_back(std::move(*text));
    }
    return strings;
}

std::vector<std::string> commit_parent_ids(const git_commit* commit) {
    std::vector<std::string> parents;
    const unsigned count = git_commit_parentcount(commit);
    parents.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        if (const git_oid* id = git_commit_parent_id(commit, i)) parents.push_back(oid_text(id));
    }
    return parents;
}

git_diff_options worktree_diff_options() {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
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

DiffHandle work_tree_diff(git_repository* repo) {
    const git_diff_options options = worktree_diff_options();
    git_diff* raw = nullptr;
    if (git_diff_index_to_workdir(&raw, repo, nullptr, &options) != 0) return nullptr;
    return DiffHandle(raw);
}

// HEAD's tree for the index comparison. `usable` is false when HEAD is broken in a way that makes
// the status of the repository unreadable (an unborn or missing HEAD just compares with nothing).
struct HeadTree {
    TreeHandle tree;
    bool usable = true;
};

HeadTree head_tree(git_repository* repo) {
    HeadTree result;
    git_reference* raw_head = nullptr;
    int error = git_repository_head(&raw_head, repo);
    if (error == 0) {
        ReferenceHandle head(raw_head);
        git_object* peeled = nullptr;
        error = git_reference_peel(&peeled, head.get(), GIT_OBJECT_TREE);
        if (error == 0) result.tree.reset(reinterpret_cast<git_tree*>(peeled));
    }
    if (error != 0 && error != GIT_ENOTFOUND && error != GIT_EUNBORNBRANCH) result.usable = false;
    return result;
}

DiffHandle index_diff(git_repository* repo, git_tree* tree) {
    const git_diff_options options = staged_diff_options();
    git_diff* raw = nullptr;
    if (git_diff_tree_to_index(&raw, repo, tree, nullptr, &options) != 0) return nullptr;
    return DiffHandle(raw);
}

// Change lists and both diffs; all of them stay empty when either comparison cannot be made.
void read_changes(git_repository* repo, RepoSnapshot& snapshot, DiffMap& diff_map) {
    const HeadTree head = head_tree(repo);
    if (!head.usable) return;
    const DiffHandle work_tree = work_tree_diff(repo);
    if (!work_tree) return;
    const DiffHandle index = index_diff(repo, head.tree.get());
    if (!index) return;
    read_status(index.get(), work_tree.get(), snapshot);
    collect_file_diffs(work_tree.get(), snapshot, diff_map, false);
    collect_file_diffs(index.get(), snapshot, diff_map, true);
}

using RefLabels = std::unordered_map<std::string, std::vector<RefLabel>>;

RefLabels read_ref_labels(git_repository* repo, git_reference* head) {
    RefLabels labels;
    if (head) {
        if (const git_oid* target = git_reference_target(head)) {
            labels[oid_text(target)].push_back({"HEAD", RefKind::Head});
        }
    }
    git_reference_iterator* raw = nullptr;
    if (git_reference_iterator_new(&raw, repo) != 0) return labels;
    ReferenceIteratorHandle iterator(raw);
    for (int failures = 0; failures < max_consecutive_failures;) {
        git_reference* raw_ref = nullptr;
        const int result = git_reference_next(&raw_ref, iterator.get());
        if (result == GIT_ITEROVER) break;
        if (result != 0) {
            ++failures;
            continue;
        }
        failures = 0;
        ReferenceHandle reference(raw_ref);
        const git_oid* target = git_reference_target(reference.get());
        if (!target) continue;
        std::string name = utf8_text(git_reference_shorthand(reference.get())).value_or("");
        if (name.empty() || name == "HEAD") continue;
        const RefKind kind = git_reference_is_tag(reference.get())      ? RefKind::Tag
                             : git_reference_is_remote(reference.get()) ? RefKind::RemoteBranch
                                                                        : RefKind::Branch;
        labels[oid_text(target)].push_back({std::move(name), kind});
    }
    return labels;
}

// Branch references, read once for both the walk and the branch list.
struct BranchRef {
    ReferenceHandle reference;
    git_branch_t type;
};

std::vector<BranchRef> read_branch_refs(git_repository* repo, bool& listed) {
    std::vector<BranchRef> branches;
    git_branch_iterator* raw = nullptr;
    listed = git_branch_iterator_new(&raw, repo, GIT_BRANCH_ALL) == 0;
    if (!listed) return branches;
    BranchIteratorHandle iterator(raw);
    for (int failures = 0; failures < max_consecutive_failures;) {
        git_reference* raw_ref = nullptr;
        git_branch_t type = GIT_BRANCH_LOCAL;
        const int result = git_branch_next(&raw_ref, &type, iterator.get());
        if (result == GIT_ITEROVER) break;
        if (result != 0) {
            ++failures;
            continue;
        }
        failures = 0;
        branches.push_back({ReferenceHandle(raw_ref), type});
    }
    return branches;
}

std::int64_t saturating_age(std::int64_t now, std::int64_t time) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, time, &age)) {
        return time < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return age;
}

CommitRecord commit_record(const git_commit* commit_const, const git_oid* id, const RefLabels& labels,
                           std::int64_t now) {
    // git_commit_summary caches on the commit, hence the non-const handle.
    git_commit* commit = const_cast<git_commit*>(commit_const);
    CommitRecord record;
    record.id = oid_text(id);
    record.summary = utf8_text(git_commit_summary(commit)).value_or("");
    if (const char* message = git_commit_message(commit)) {
        const std::string_view text(message);
        const std::size_t feed = text.find('\n');
        if (feed != std::string_view::npos && is_valid_utf8(text))
            record.body = std::string(trim(text.substr(feed + 1)));
    }
    if (const git_signature* author = git_commit_author(commit)) {
        record.author_name = utf8_text(author->name).value_or("?");
        record.author_email = utf8_text(author->email).value_or("");
    } else {
        record.author_name = "?";
    }
    record.time = git_commit_time(commit);
    record.relative_time = vesk_ui::format::relative(saturating_age(now, record.time));
    record.parents = commit_parent_ids(commit);
    if (const auto found = labels.find(record.id); found != labels.end()) record.refs = found->second;
    return record;
}

void read_history(git_repository* repo, const std::vector<BranchRef>& branches, const RefLabels& labels,
                  RepoSnapshot& snapshot) {
    git_revwalk* raw = nullptr;
    if (git_revwalk_new(&raw, repo) != 0) return;
    RevwalkHandle walk(raw);
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    if (git_revwalk_push_head(walk.get()) != 0) {
        for (const BranchRef& branch : branches) {
            if (branch.type != GIT_BRANCH_LOCAL) continue;
            if (const git_oid* tip = git_reference_target(branch.reference.get())) git_revwalk_push(walk.get(), tip);
        }
    }
    for (const BranchRef& branch : branches) {
        if (const git_oid* tip = git_reference_target(branch.reference.get())) git_revwalk_push(walk.get(), tip);
    }

    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::size_t taken = 0;
    for (int failures = 0; taken < history_limit && failures < max_consecutive_failures;) {
        git_oid id;
        const int result = git_revwalk_next(&id, walk.get());
        if (result == GIT_ITEROVER) break;
        if (result != 0) {
            ++failures;
            continue;
        }
        failures = 0;
        ++taken;
        git_commit* raw_commit = nullptr;
        if (git_commit_lookup(&raw_commit, repo, &id) != 0) continue;
        CommitHandle commit(raw_commit);
        snapshot.history.push_back(commit_record(commit.get(), &id, labels, now));
    }
}

// Resolves a local branch's upstream as git_branch_upstream does (branch.<name>.remote and .merge,
// mapped through the remote's first matching fetch refspec), from one configuration snapshot for
// the whole load instead of a snapshot and a remote lookup for every branch.
class UpstreamResolver {
public:
    UpstreamResolver(git_repository* repo, git_config* config, const RemoteConfig& remotes)
        : repo_(repo), config_(config), remotes_(remotes) {}

    ReferenceHandle upstream_of(git_reference* branch) const {
        if (!config_ || !git_reference_is_branch(branch)) return nullptr;
        const std::string_view refname(git_reference_name(branch));
        const std::string name(refname.substr(std::string_view("refs/heads/").size()));
        const std::string remote_name = read("branch." + name + ".remote");
        const std::string merge = read("branch." + name + ".merge");
        if (remote_name.empty() || merge.empty()) return nullptr;

        std::string tracking;
        if (remote_name == ".") {
            tracking = merge;
        } else {
            const ConfiguredRemote* remote = remotes_.find(remote_name);
            if (!remote) return nullptr;
            const auto mapped = map_through_fetch_refspecs(*remote, merge);
            if (!mapped) return nullptr;
            tracking = *mapped;
        }
        git_reference* raw = nullptr;
        if (git_reference_lookup(&raw, repo_, tracking.c_str()) != 0) return nullptr;
        return ReferenceHandle(raw);
    }

private:
    std::string read(const std::string& key) const {
        const char* value = nullptr;
        if (git_config_get_string(&value, config_, key.c_str()) != 0 || !value) return {};
        return value;
    }

    static std::optional<std::string> map_through_fetch_refspecs(const ConfiguredRemote& remote,
                                                                 const std::string& refname) {
        for (const std::string& text : remote.fetch_refspecs) {
            git_refspec* raw = nullptr;
            if (git_refspec_parse(&raw, text.c_str(), 1) != 0) continue;
            const GitHandle<git_refspec, git_refspec_free> spec(raw);
            if (!git_refspec_src_matches(spec.get(), refname.c_str())) continue;
            GitBuf transformed;
            if (git_refspec_transform(&transformed.buf, spec.get(), refname.c_str()) != 0) return std::nullopt;
            return std::string(transformed.buf.ptr, transformed.buf.size);
        }
        return std::nullopt;
    }

    git_repository* repo_;
    git_config* config_;
    const RemoteConfig& remotes_;
};

void read_branches(git_repository* repo, const UpstreamResolver& upstreams, const std::vector<BranchRef>& branches,
                   RepoSnapshot& snapshot) {
    for (const BranchRef& branch : branches) {
        git_reference* reference = branch.reference.get();
        const char* raw_name = nullptr;
        if (git_branch_name(&raw_name, reference) != 0) continue;
        auto name = utf8_text(raw_name);
        if (!name) continue;
        BranchRecord record;
        record.name = std::move(*name);
        const git_oid* tip = git_reference_target(reference);
        if (tip) record.target = short_id(oid_text(tip));
        record.is_remote = branch.type == GIT_BRANCH_REMOTE;
        if (const ReferenceHandle upstream = record.is_remote ? nullptr : upstreams.upstream_of(reference)) {
            record.upstream = utf8_text(git_reference_shorthand(upstream.get()));
            const git_oid* upstream_tip = git_reference_target(upstream.get());
            std::size_t ahead = 0;
            std::size_t behind = 0;
            if (tip && upstream_tip && git_graph_ahead_behind(&ahead, &behind, repo, tip, upstream_tip) == 0) {
                record.ahead = static_cast<std::uint32_t>(ahead);
                record.behind = static_cast<std::uint32_t>(behind);
            }
        }
        record.is_head = !record.is_remote && record.name == snapshot.head;
        snapshot.branches.push_back(std::move(record));
    }
}

void read_tags(git_repository* repo, RepoSnapshot& snapshot) {
    StrArray names;
    if (git_tag_list(&names.array, repo) != 0) return;
    for (std::string& name : utf8_strings(names.array)) {
        TagRecord record;
        record.name = std::move(name);
        git_object* raw = nullptr;
        const std::string revision = "refs/tags/" + record.name;
        if (git_revparse_single(&raw, repo, revision.c_str()) == 0) {
            ObjectHandle object(raw);
            record.target = short_id(oid_text(git_object_id(object.get())));
            if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
                if (auto message = utf8_text(git_tag_message(reinterpret_cast<git_tag*>(object.get())))) {
                    record.message = std::string(trim(*message));
                }
            }
        }
        snapshot.tags.push_back(std::move(record));
    }
}

int collect_stash_entry(std::size_t index, const char* message, const git_oid*, void* payload) {
    auto& stashes = *static_cast<std::vector<StashRecord>*>(payload);
    StashRecord record;
    record.message = message ? message : "";
    record.index = index;
    constexpr std::string_view wip = "WIP on ";
    if (std::string_view text = record.message; text.starts_with(wip)) {
        text.remove_prefix(wip.size());
        record.branch = std::string(text.substr(0, text.find(':')));
    }
    stashes.push_back(std::move(record));
    return 0;
}

void read_stashes(git_repository* repo, RepoSnapshot& snapshot) {
    git_stash_foreach(repo, collect_stash_entry, &snapshot.stashes);
}

void read_remotes(const RemoteConfig& remotes, RepoSnapshot& snapshot) {
    for (const std::string& name : remotes.names()) {
        if (!is_valid_utf8(name)) continue;
        const ConfiguredRemote* remote = remotes.find(name);
        if (!remote) continue;
        snapshot.remotes.push_back({name, remote->url && is_valid_utf8(*remote->url) ? *remote->url : ""});
    }
}

}  // namespace

std::optional<LoadedSnapshot> load_repository_snapshot(const std::filesystem::path& path) {
    RepositoryHandle repo = open_discovered(path);
    if (!repo) return std::nullopt;

    LoadedSnapshot loaded{empty_snapshot(), {}};
    RepoSnapshot& snapshot = loaded.snapshot;
    read_work_tree(repo.get(), snapshot);
    read_identity(repo.get(), snapshot);
    const ReferenceHandle head = repository_head(repo.get());
    snapshot.head = head_label(head.get());

    // The change lists and diffs are the larger half of a load and need nothing from the rest, so
    // they are read on a second handle beside it; the load stays synchronous for its caller.
    RepositoryHandle changes_repo;  // outlives the thread that uses it
    std::optional<std::jthread> changes;
    if (git_repository* raw = nullptr; git_repository_open(&raw, git_repository_path(repo.get())) == 0) {
        changes_repo.reset(raw);
        try {
            changes.emplace([&] { read_changes(changes_repo.get(), snapshot, loaded.diff_map); });
        } catch (const std::system_error&) {
            changes.reset();
        }
    }
    if (!changes) read_changes(repo.get(), snapshot, loaded.diff_map);

    attach_commit_graph(repo.get());
    const RefLabels labels = read_ref_labels(repo.get(), head.get());
    bool branches_listed = false;
    const std::vector<BranchRef> branches = read_branch_refs(repo.get(), branches_listed);
    read_history(repo.get(), branches, labels, snapshot);
    ConfigHandle config;
    if (git_config* raw = nullptr; git_repository_config_snapshot(&raw, repo.get()) == 0) config.reset(raw);
    const RemoteConfig remotes = config ? RemoteConfig::read(config.get()) : RemoteConfig{};
    read_branches(repo.get(), UpstreamResolver(repo.get(), config.get(), remotes), branches, snapshot);
    read_tags(repo.get(), snapshot);
    read_stashes(repo.get(), snapshot);
    read_remotes(remotes, snapshot);

    snapshot.graph_width = assign_history_lanes(snapshot.history).width;
    changes.reset();  // joins
    return loaded;
}

std::optional<std::filesystem::path> discover_repository_root(const std::filesystem::path& path) {
    RepositoryHandle repo = open_discovered(path);
    if (!repo) return std::nullopt;
    const char* workdir = git_repository_workdir(repo.get());
    if (!workdir) return std::nullopt;
    std::string root(workdir);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return std::filesystem::path(root);
}

}  // namespace tarvel
