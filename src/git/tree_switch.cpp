#include "git/tree_switch.hpp"

#include "git/atomic_file.hpp"
#include "git/git_handles.hpp"
#include "git/index_transaction.hpp"
#include "git/work_tree_path.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarvel {

namespace {

struct Changes {
    std::vector<std::string> written;  // added or changed in `to`
    std::vector<std::string> removed;  // gone in `to`
    // Submodules: only their index entries follow `to`, and the empty folder git makes for one.
    std::vector<std::string> links_written;
    std::vector<std::string> links_removed;
};

bool is_gitlink(const git_diff_file& file) { return file.mode == GIT_FILEMODE_COMMIT; }

std::expected<Changes, ErrorChain> changes_between(git_repository* repo, git_tree* from, git_tree* to) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
    git_diff* raw = nullptr;
    if (int rc = git_diff_tree_to_tree(&raw, repo, from, to, &options); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc));
    const DiffHandle diff(raw);
    Changes changes;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        const bool had = delta->status != GIT_DELTA_ADDED && !is_gitlink(delta->old_file);
        const bool has = delta->status != GIT_DELTA_DELETED && !is_gitlink(delta->new_file);
        if (had && !has) changes.removed.push_back(delta->old_file.path);
        if (has) changes.written.push_back(delta->new_file.path);
        const bool had_link = delta->status != GIT_DELTA_ADDED && is_gitlink(delta->old_file);
        const bool has_link = delta->status != GIT_DELTA_DELETED && is_gitlink(delta->new_file);
        if (had_link && !has_link) changes.links_removed.push_back(delta->old_file.path);
        if (has_link) changes.links_written.push_back(delta->new_file.path);
    }
    return changes;
}

std::unexpected<ErrorChain> system_failure() { return std::unexpected(ErrorChain::system_errno(errno)); }

int put_entry(git_index* index, git_tree* to, const std::string& path, const std::filesystem::path& file) {
    git_tree_entry* raw = nullptr;
    if (int rc = git_tree_entry_bypath(&raw, to, path.c_str()); rc < 0) return rc;
    const TreeEntryHandle found(raw);
    git_index_entry entry{};
    entry.mode = git_tree_entry_filemode_raw(found.get());
    entry.id = *git_tree_entry_id(found.get());
    entry.path = path.c_str();
    // The file's stat data, so the next status need not read it again; a submodule has none.
    if (entry.mode != GIT_FILEMODE_COMMIT) take_stat_data(entry, file);
    return git_index_add(index, &entry);
}

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists_as_other_than_directory(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// What stands where a file of the target goes must give way without losing anything: a folder
// only when everything in it goes with the switch, a file above it only when it is one the switch
// removes. git refuses the folder case up front too; it would delete such a file.
std::expected<void, ErrorChain> check_nothing_in_the_way(const std::filesystem::path& root, const Changes& changes) {
    const std::set<std::string> removed(changes.removed.begin(), changes.removed.end());
    for (const std::string& path : changes.written) {
        if (is_folder(root / path)) {
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(root / path, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                if (it->is_directory(error) && !it->is_symlink(error)) continue;
                if (!removed.contains(std::filesystem::relative(it->path(), root).string())) {
                    SwitchBlockers lost;
                    lost.folders.insert(path);
                    return std::unexpected(blocked_switch(lost, SwitchWords::Checkout));
                }
            }
            if (error) return std::unexpected(ErrorChain::system(error));
        }
        for (std::filesystem::path above = std::filesystem::path(path).parent_path(); !above.empty();
             above = above.parent_path())
            if (exists_as_other_than_directory(root / above) && !removed.contains(above.string()))
                return refusal(fmt::format("the untracked file {} stands where {} would go", above.string(), path));
    }
    return {};
}

// No path may be reached through a symbolic link: writing or removing it would act outside the work tree.
std::expected<void, ErrorChain> check_paths(git_repository* repo, const Changes& changes) {
    for (const auto* paths : {&changes.removed, &changes.written, &changes.links_removed, &changes.links_written})
        for (const std::string& path : *paths)
            if (auto file = work_tree_file(repo, path); !file) return std::unexpected(std::move(file.error()));
    if (const char* workdir = git_repository_workdir(repo))
        return check_nothing_in_the_way(workdir, changes);
    return {};
}

// As many paths as a refusal lists before it only counts the rest.
constexpr std::size_t listed_paths = 20;

std::string listed(const std::set<std::string>& paths) {
    std::string text;
    std::size_t count = 0;
    for (const std::string& path : paths) {
        if (count == listed_paths) break;
        if (count++ > 0) text += ", ";
        text += path;
    }
    if (paths.size() > listed_paths) text += fmt::format(" and {} more", paths.size() - listed_paths);
    return text;
}

struct BlockerSearch {
    SwitchBlockers found;
    git_index* index;
};

// Sorts each path libgit2's safe checkout refuses as git does: a path the index holds is a local
// change (staged or not); otherwise an untracked file, or a folder of them, is in the way.
int note_blocker(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                 const git_diff_file* /*target*/, const git_diff_file* workdir, void* payload) {
    if (why != GIT_CHECKOUT_NOTIFY_CONFLICT || path == nullptr) return 0;
    auto& search = *static_cast<BlockerSearch*>(payload);
    std::size_t position = 0;
    if (baseline != nullptr || git_index_find(&position, search.index, path) == 0) {
        search.found.changed.insert(path);
        return 0;
    }
    // What stands in the way may be above the path: a file where the target has a folder.
    std::string in_the_way = workdir && workdir->path ? workdir->path : path;
    if (workdir && workdir->mode == GIT_FILEMODE_TREE) {
        while (in_the_way.ends_with('/')) in_the_way.pop_back();
        search.found.folders.insert(std::move(in_the_way));
    } else {
        search.found.untracked.insert(std::move(in_the_way));
    }
    return 0;
}

}  // namespace

std::expected<void, ErrorChain> check_work_tree_switch(git_repository* repo, git_tree* from, git_tree* to) {
    auto changes = changes_between(repo, from, to);
    if (!changes) return std::unexpected(std::move(changes.error()));
    return check_paths(repo, *changes);
}

namespace {

using Step = SwitchedFiles::Step;
using Kind = SwitchedFiles::Step::Kind;

// The moves of one switch, each recorded as it is made so that it can be taken back.
class Mover {
public:
    Mover(SwitchedFiles& done, git_index* index, git_tree* to) : done_(done), index_(index), to_(to) {}

    // The file of `to` staged for `path` renamed into place; what stands there is kept aside.
    std::expected<void, ErrorChain> place(const std::string& path) {
        const auto file = done_.root() / path;
        if (auto made = make_parents(path); !made) return made;
        struct stat info {};
        const bool present = ::lstat(file.c_str(), &info) == 0;
        const auto staged = done_.staging() / "new" / path;
        if (present && S_ISDIR(info.st_mode)) {
            // A folder left empty by the removals (or empty before) gives way, as with git.
            if (::rmdir(file.c_str()) != 0) return system_failure();
            done_.record({Kind::FolderRemoved, path, {}});
        } else if (present) {
            // A second name for the old file, so that the new one replaces it in one rename.
            const auto aside = next_aside();
            if (::link(file.c_str(), aside.c_str()) == 0) {
                if (::rename(staged.c_str(), file.c_str()) != 0) return system_failure();
                done_.record({Kind::Replaced, path, aside});
                return put(path, file);
            }
            if (::rename(file.c_str(), aside.c_str()) != 0) return system_failure();
            done_.record({Kind::Removed, path, aside});
        }
        if (::rename(staged.c_str(), file.c_str()) != 0) return system_failure();
        done_.record({Kind::Placed, path, {}});
        return put(path, file);
    }

    // The file moved aside, and the folders it leaves empty removed up to the root.
    std::expected<void, ErrorChain> remove(const std::string& path) {
        const auto file = done_.root() / path;
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0) {
            const auto aside = next_aside();
            if (::rename(file.c_str(), aside.c_str()) != 0) return system_failure();
            done_.record({Kind::Removed, path, aside});
        }
        remove_empty_parents(std::filesystem::path(path).parent_path());
        if (index_) (void)git_index_remove(index_, path.c_str(), 0);
        return {};
    }

    // As git: a submodule's folder goes when it is empty, and a new one gets an empty folder.
    void remove_link(const std::string& path) {
        if (::rmdir((done_.root() / path).c_str()) == 0) {
            done_.record({Kind::FolderRemoved, path, {}});
            remove_empty_parents(std::filesystem::path(path).parent_path());
        }
        if (index_) (void)git_index_remove(index_, path.c_str(), 0);
    }

    std::expected<void, ErrorChain> write_link(const std::string& path) {
        if (auto made = make_parents(path); !made) return made;
        const auto folder = done_.root() / path;
        if (!is_folder(folder)) {
            if (::mkdir(folder.c_str(), 0777) != 0) return system_failure();
            done_.record({Kind::FolderMade, path, {}});
        }
        return put(path, folder);
    }

private:
    std::expected<void, ErrorChain> make_parents(const std::string& path) {
        std::filesystem::path reached;
        for (const auto& part : std::filesystem::path(path).parent_path()) {
            reached /= part;
            const auto folder = done_.root() / reached;
            if (is_folder(folder)) continue;
            if (::mkdir(folder.c_str(), 0777) != 0) return system_failure();
            done_.record({Kind::FolderMade, reached.string(), {}});
        }
        return {};
    }

    void remove_empty_parents(std::filesystem::path folder) {
        for (; !folder.empty(); folder = folder.parent_path()) {
            if (::rmdir((done_.root() / folder).c_str()) != 0) return;
            done_.record({Kind::FolderRemoved, folder.string(), {}});
        }
    }

    std::expected<void, ErrorChain> put(const std::string& path, const std::filesystem::path& file) {
        if (!index_) return {};
        if (int rc = put_entry(index_, to_, path, file); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
        return {};
    }

    std::filesystem::path next_aside() { return done_.staging() / "old" / std::to_string(asides_++); }

    SwitchedFiles& done_;
    git_index* index_;
    git_tree* to_;
    std::size_t asides_ = 0;
};

// A file that can only be put in place once a removal has made room: where a folder stands now,
// or under a file that goes.
bool needs_removals_first(const std::filesystem::path& root, const std::string& path) {
    if (is_folder(root / path)) return true;
    for (auto above = std::filesystem::path(path).parent_path(); !above.empty(); above = above.parent_path())
        if (exists_as_other_than_directory(root / above)) return true;
    return false;
}

}  // namespace

SwitchedFiles::SwitchedFiles(std::filesystem::path root, std::filesystem::path staging)
    : root_(std::move(root)), staging_(std::move(staging)) {}

SwitchedFiles::SwitchedFiles(SwitchedFiles&& other) noexcept
    : root_(std::move(other.root_)), staging_(std::move(other.staging_)), steps_(std::move(other.steps_)) {
    other.staging_.clear();
    other.steps_.clear();
}

SwitchedFiles::~SwitchedFiles() {
    std::error_code ignored;
    if (!staging_.empty()) std::filesystem::remove_all(staging_, ignored);
}

void SwitchedFiles::undo() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        const auto file = root_ / step->path;
        switch (step->kind) {
        case Kind::Placed: (void)::unlink(file.c_str()); break;
        case Kind::Replaced:
        case Kind::Removed: (void)::rename(step->aside.c_str(), file.c_str()); break;
        case Kind::FolderMade: (void)::rmdir(file.c_str()); break;
        case Kind::FolderRemoved: (void)::mkdir(file.c_str(), 0777); break;
        }
    }
    steps_.clear();
}

std::expected<SwitchedFiles, ErrorChain> switch_work_tree(git_repository* repo, git_index* index, git_tree* from,
                                                          git_tree* to) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return std::unexpected(ErrorChain::message("repository has no work tree"));
    const std::filesystem::path root(workdir);
    auto changes = changes_between(repo, from, to);
    if (!changes) return std::unexpected(std::move(changes.error()));
    if (auto inside = check_paths(repo, *changes); !inside) return std::unexpected(std::move(inside.error()));

    // On the work tree's file system, so that every file goes into place by a rename.
    std::string staging_name = (staging_folder(repo) / (leftover_prefix("checkout") + "XXXXXX")).string();
    if (::mkdtemp(staging_name.data()) == nullptr) return system_failure();
    SwitchedFiles done(root, staging_name);
    for (const char* part : {"new", "old"})
        if (::mkdir((done.staging() / part).c_str(), 0700) != 0) return system_failure();
    if (!changes->written.empty()) {
        std::vector<char*> paths;
        for (std::string& path : changes->written) paths.push_back(path.data());
        const std::string staged = (done.staging() / "new").string();
        git_checkout_options options;
        git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
        options.checkout_strategy = (options.checkout_strategy & ~0xFu) | GIT_CHECKOUT_FORCE |
                                    GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH | GIT_CHECKOUT_DONT_UPDATE_INDEX;
        options.target_directory = staged.c_str();
        options.paths = {paths.data(), paths.size()};
        // Measured against nothing, so that every path is written: against HEAD, the library
        // leaves out a path whose type changes (a folder that becomes a file).
        git_index* empty_raw = nullptr;
        if (int rc = git_index_new(&empty_raw); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
        const IndexHandle empty(empty_raw);
        options.baseline_index = empty.get();
        if (int rc = git_checkout_tree(repo, reinterpret_cast<git_object*>(to), &options); rc < 0)
            return std::unexpected(ErrorChain::from_libgit2(rc));
    }

    Mover mover(done, index, to);
    // Files have moved: they go back, and the screen reloads to show what is there.
    const auto failed = [&](ErrorChain chain) {
        done.undo();
        return std::unexpected(std::move(chain).mark_stale());
    };
    // New files first; those that need room wait for the removals (a file giving way to a folder).
    std::vector<std::string> waiting;
    for (const std::string& path : changes->written) {
        if (needs_removals_first(root, path)) {
            waiting.push_back(path);
            continue;
        }
        if (auto placed = mover.place(path); !placed) return failed(std::move(placed.error()));
    }
    for (const std::string& path : changes->removed)
        if (auto removed = mover.remove(path); !removed) return failed(std::move(removed.error()));
    for (const std::string& path : changes->links_removed) mover.remove_link(path);
    for (const std::string& path : waiting)
        if (auto placed = mover.place(path); !placed) return failed(std::move(placed.error()));
    for (const std::string& path : changes->links_written)
        if (auto written = mover.write_link(path); !written) return failed(std::move(written.error()));
    return done;
}

std::expected<SwitchBlockers, ErrorChain> switch_blockers(git_repository* repo, git_object* target) {
    git_index* index_raw = nullptr;
    if (int rc = git_repository_index(&index_raw, repo); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    const IndexHandle index(index_raw);
    BlockerSearch search{{}, index.get()};
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    // Named explicitly: with the low strategy bits cleared this libgit2 only pretends to check out.
    options.checkout_strategy = (options.checkout_strategy & ~0xFu) | GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DRY_RUN;
    options.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
    options.notify_cb = note_blocker;
    options.notify_payload = &search;
    const int rc = git_checkout_tree(repo, target, &options);
    // The files named say more than the library's own count ("2 conflicts prevent checkout").
    if (rc < 0 && !(rc == GIT_ECONFLICT && !search.found.empty()))
        return std::unexpected(ErrorChain::from_libgit2(rc));
    return std::move(search.found);
}

ErrorChain blocked_switch(const SwitchBlockers& blockers, SwitchWords words) {
    const std::string_view by = words == SwitchWords::Checkout ? "checkout" : "merge";
    const std::string_view before = words == SwitchWords::Checkout ? "switch branches" : "merge";
    std::vector<std::string> parts;
    if (!blockers.changed.empty())
        parts.push_back(fmt::format("Your local changes to the following files would be overwritten by {}: {}. "
                                    "Please commit your changes or stash them before you {}.",
                                    by, listed(blockers.changed), before));
    if (!blockers.folders.empty())
        parts.push_back(fmt::format("Updating the following directories would lose untracked files in them: {}",
                                    listed(blockers.folders)));
    if (!blockers.untracked.empty())
        parts.push_back(fmt::format("The following untracked working tree files would be overwritten by {}: {}. "
                                    "Please move or remove them before you {}.",
                                    by, listed(blockers.untracked), before));
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += text.ends_with('.') ? " " : ". ";
        text += part;
    }
    return ErrorChain::message(std::move(text));
}

std::expected<void, ErrorChain> check_switch_safe(git_repository* repo, git_object* target, SwitchWords words) {
    auto blockers = switch_blockers(repo, target);
    if (!blockers) return std::unexpected(std::move(blockers.error()));
    if (!blockers->empty()) return std::unexpected(blocked_switch(*blockers, words));
    return {};
}

}  // namespace tarvel
