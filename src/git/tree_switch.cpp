#include "git/tree_switch.hpp"

#include "git/atomic_file.hpp"
#include "git/attribute_sources.hpp"
#include "git/filter_driver.hpp"
#include "git/git_handles.hpp"
#include "git/index_transaction.hpp"
#include "git/local_stop.hpp"
#include "git/sparse_entries.hpp"
#include "git/working_tree_encoding.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvel {

namespace {

// A file or submodule of `to`: what the switch puts at `path`.
struct Wanted {
    std::string path;
    git_oid id;
    std::uint32_t mode;
};

struct Changes {
    std::vector<Wanted> written;       // added or changed in `to`
    std::vector<std::string> removed;  // gone in `to`
    // Submodules: only their index entries follow `to`, and the empty folder git makes for one.
    std::vector<Wanted> links_written;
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
        const Wanted wanted{delta->new_file.path ? delta->new_file.path : "", delta->new_file.id, delta->new_file.mode};
        if (had && !has) changes.removed.push_back(delta->old_file.path);
        if (has) changes.written.push_back(wanted);
        const bool had_link = delta->status != GIT_DELTA_ADDED && is_gitlink(delta->old_file);
        const bool has_link = delta->status != GIT_DELTA_DELETED && is_gitlink(delta->new_file);
        if (had_link && !has_link) changes.links_removed.push_back(delta->old_file.path);
        if (has_link) changes.links_written.push_back(wanted);
    }
    return changes;
}

std::unexpected<ErrorChain> system_failure() { return std::unexpected(ErrorChain::system_errno(errno)); }

int put_entry(git_index* index, const Wanted& wanted, const std::filesystem::path& file) {
    git_index_entry entry{};
    entry.mode = wanted.mode;
    entry.id = wanted.id;
    entry.path = wanted.path.c_str();
    // The file's stat data, so the next status need not read it again; a submodule has none.
    if (entry.mode != GIT_FILEMODE_COMMIT) take_stat_data(entry, file);
    return git_index_add(index, &entry);
}

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What stands at the work tree's folders, each looked at once however many paths lie below it.
class FolderKinds {
public:
    enum class Kind : std::uint8_t { Folder, Link, Other, Missing };
    explicit FolderKinds(std::filesystem::path root) : root_(std::move(root)) {}

    Kind kind(const std::string& path) {
        if (auto found = kinds_.find(path); found != kinds_.end()) return found->second;
        struct stat info {};
        Kind kind = Kind::Missing;
        if (::lstat((root_ / path).c_str(), &info) == 0)
            kind = S_ISDIR(info.st_mode) ? Kind::Folder : S_ISLNK(info.st_mode) ? Kind::Link : Kind::Other;
        return kinds_.emplace(path, kind).first->second;
    }

    // The nearest folder above `path` that is not a folder in the work tree, or nothing.
    std::optional<std::string> blocked_above(const std::string& path) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            std::string above = path.substr(0, slash);
            const Kind found = kind(above);
            if (found == Kind::Missing) return std::nullopt;
            if (found != Kind::Folder) return above;
        }
        return std::nullopt;
    }

private:
    std::filesystem::path root_;
    std::unordered_map<std::string, Kind> kinds_;
};

// What stands where a file of the target goes must give way without losing anything: a folder
// only when everything in it goes with the switch, a file above it only when it is one the switch
// removes. git refuses the folder case up front too; it would delete such a file.
std::expected<void, ErrorChain> check_nothing_in_the_way(const std::filesystem::path& root, const Changes& changes,
                                                         const std::set<std::string>& removed, FolderKinds& kinds) {
    for (const Wanted& wanted : changes.written) {
        const std::string& path = wanted.path;
        if (auto above = kinds.blocked_above(path)) {
            if (!removed.contains(*above))
                return refusal(fmt::format("the untracked file {} stands where {} would go", *above, path));
            continue;  // nothing can stand at the path itself once the file above it has gone
        }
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
    }
    return {};
}

// No path may be reached through a symbolic link: writing or removing it would act outside the
// work tree. A tracked link the switch removes is the one exception, as with git: it goes before
// anything is written where it stood, so nothing is written through it.
std::expected<void, ErrorChain> check_paths(git_repository* repo, const Changes& changes) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return refusal("repository has no work tree");
    const std::filesystem::path root(workdir);
    const std::set<std::string> removed(changes.removed.begin(), changes.removed.end());
    FolderKinds kinds(root);
    const auto check = [&](const std::string& path, bool written) -> std::expected<void, ErrorChain> {
        if (path.empty() || path.front() == '/') return refusal(fmt::format("{} is outside the work tree", path));
        for (const auto& part : std::filesystem::path(path))
            if (part == "." || part == "..") return refusal(fmt::format("{} is outside the work tree", path));
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string above = path.substr(0, slash);
            const auto kind = kinds.kind(above);
            if (kind == FolderKinds::Kind::Missing) break;
            if (kind != FolderKinds::Kind::Link) continue;
            if (written && removed.contains(above)) break;
            return refusal(fmt::format("{} is beyond a symbolic link", path));
        }
        return {};
    };
    for (const auto* paths : {&changes.removed, &changes.links_removed})
        for (const std::string& path : *paths)
            if (auto checked = check(path, false); !checked) return checked;
    for (const auto* paths : {&changes.written, &changes.links_written})
        for (const Wanted& wanted : *paths)
            if (auto checked = check(wanted.path, true); !checked) return checked;
    return check_nothing_in_the_way(root, changes, removed, kinds);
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

// The folders of a cone-mode sparse checkout: a path outside them stays out of the work tree.
class SparseCone {
public:
    static std::optional<SparseCone> read(git_repository* repo) {
        int sparse = 0, cone = 1;
        // `git sparse-checkout` sets them in the work tree's own settings, which libgit2 does not read.
        const std::filesystem::path own = std::filesystem::path(git_repository_path(repo)) / "config.worktree";
        git_config* raw = nullptr;
        if (git_repository_config_snapshot(&raw, repo) == 0) {
            const ConfigHandle config(raw);
            (void)git_config_get_bool(&sparse, config.get(), "core.sparsecheckout");
            (void)git_config_get_bool(&cone, config.get(), "core.sparsecheckoutcone");
        }
        if (raw = nullptr; std::filesystem::exists(own) && git_config_open_ondisk(&raw, own.c_str()) == 0) {
            const ConfigHandle config(raw);
            (void)git_config_get_bool(&sparse, config.get(), "core.sparsecheckout");
            (void)git_config_get_bool(&cone, config.get(), "core.sparsecheckoutcone");
        }
        if (!sparse || !cone) return std::nullopt;
        std::ifstream in(std::filesystem::path(git_repository_path(repo)) / "info" / "sparse-checkout");
        if (!in) return std::nullopt;
        SparseCone found;
        std::set<std::string> folders, parents;
        for (std::string line; std::getline(in, line);) {
            if (line == "/*" || line == "!/*/" || line.empty() || line.front() == '#') continue;
            const bool negated = line.front() == '!';
            if (negated) line.erase(0, 1);
            if (line.size() < 2 || line.front() != '/') return std::nullopt;  // not a cone's pattern
            if (negated && line.ends_with("/*/")) parents.insert(line.substr(1, line.size() - 4));
            else if (!negated && line.back() == '/') folders.insert(line.substr(1, line.size() - 2));
            else return std::nullopt;
        }
        for (const std::string& folder : folders)
            (parents.contains(folder) ? found.parents_ : found.whole_).insert(folder);
        return found;
    }

    bool holds(const std::string& path) const {
        const std::size_t last = path.rfind('/');
        if (last == std::string::npos) return true;  // the root's own files are always in
        if (parents_.contains(path.substr(0, last))) return true;
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            if (whole_.contains(path.substr(0, slash))) return true;
        return false;
    }

private:
    std::set<std::string> whole_;    // every file below
    std::set<std::string> parents_;  // only the files directly inside
};

}  // namespace

namespace {

using Step = SwitchedFiles::Step;
using Kind = SwitchedFiles::Step::Kind;

// git's own word, with what happens to the switch.
ErrorChain stopped() { return ErrorChain::message("interrupted: the switch was taken back as the program ends"); }

bool is_attributes_file(const std::string& path) {
    return path == ".gitattributes" || path.ends_with("/.gitattributes");
}

// 0 or the errno of the failure; the file is new (never one that stood there before).
int write_new_file(const std::filesystem::path& file, const char* data, std::size_t size, mode_t mode) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int number = wrote < 0 ? errno : ENOSPC;
            ::close(fd);
            return number;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return ::close(fd) != 0 ? errno : 0;
}

// A few threads that make new files: most of a large switch is the file system making them, and
// it makes them in parallel. They see no library object, only the bytes to write.
class FileWriters {
public:
    struct Job {
        std::filesystem::path file;
        std::string content;
        mode_t mode;
        // Where the file goes at once, where nothing stands (empty: it waits for the caller);
        // `placed` then records that it went.
        std::filesystem::path place_at;
        std::uint8_t* placed = nullptr;
    };

    FileWriters() = default;
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;
    ~FileWriters() { (void)finish(); }

    void add(Job job) {
        std::unique_lock lock(mutex_);
        if (threads_.empty()) start();
        if (threads_.empty()) return;  // none could start: `finish` reports it, and the switch goes back
        room_.wait(lock, [&] { return jobs_.size() < queued_limit; });
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }

    std::expected<void, ErrorChain> finish() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        std::lock_guard lock(mutex_);
        closed_ = false;
        if (failure_ != 0) return std::unexpected(ErrorChain::system_errno(failure_));
        return {};
    }

private:
    static constexpr std::size_t thread_count = 4;
    static constexpr std::size_t queued_limit = 512;

    void start() {
        try {
            for (std::size_t i = 0; i < thread_count; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) failure_ = EAGAIN;
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ready_.wait(lock, [&] { return !jobs_.empty() || closed_; });
            if (jobs_.empty()) return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            room_.notify_one();
            const bool skip = failure_ != 0;  // the switch is failing: it is taken back anyway
            lock.unlock();
            int number = skip ? 0 : write_new_file(job.file, job.content.data(), job.content.size(), job.mode);
            // Never over what may have come to stand there meanwhile.
            if (!skip && number == 0 && !job.place_at.empty()) {
                if (::renameat2(AT_FDCWD, job.file.c_str(), AT_FDCWD, job.place_at.c_str(), RENAME_NOREPLACE) == 0)
                    *job.placed = 1;
                else
                    number = errno;
            }
            lock.lock();
            if (number != 0 && failure_ == 0) failure_ = number;
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
    bool closed_ = false;
    int failure_ = 0;
};

// Writes the files of `to` beside the work tree, each as the work tree gets it (its filters,
// chosen by the attributes in the work tree at the time: those the switch brings are put in place
// first), ready to be renamed into place.
class Stager {
public:
    Stager(git_repository* repo, std::filesystem::path folder) : repo_(repo), folder_(std::move(folder)) {
        git_config* raw = nullptr;
        if (git_repository_config_snapshot(&raw, repo) == 0) {
            int value = 1;
            if (git_config_get_bool(&value, raw, "core.symlinks") == 0) symlinks_ = value != 0;
            git_config_free(raw);
        }
    }

    std::filesystem::path staged(const std::string& path) const { return folder_ / path; }

    // Where no attributes file can apply to `paths`, every path gets the filters of any other:
    // none at all is then known from one path, and the attributes need not be looked up per file.
    void learn_filters(git_index* index, const std::vector<std::string>& paths) {
        if (paths.empty() || !no_attributes_apply(repo_, index, paths)) return;
        git_filter_list* filters = nullptr;
        if (git_filter_list_load(&filters, repo_, nullptr, paths.front().c_str(), GIT_FILTER_TO_WORKTREE,
                                 GIT_FILTER_DEFAULT) < 0)
            return;
        unfiltered_ = filters == nullptr;
        git_filter_list_free(filters);
    }

    // The file's content is read here and written by the writers' threads, unless `at_once`.
    // With `place_at`, the writer renames the file there as soon as it is made (see FileWriters::Job).
    std::expected<void, ErrorChain> stage(const Wanted& wanted, bool at_once = false,
                                          std::filesystem::path place_at = {}, std::uint8_t* placed = nullptr) {
        const auto file = staged(wanted.path);
        if (auto made = make_parents(std::filesystem::path(wanted.path).parent_path()); !made) return made;
        git_blob* raw = nullptr;
        if (int rc = git_blob_lookup(&raw, repo_, &wanted.id); rc < 0) return library(rc);
        const GitHandle<git_blob, git_blob_free> blob(raw);
        const char* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
        std::size_t size = static_cast<std::size_t>(git_blob_rawsize(blob.get()));
        if (wanted.mode == GIT_FILEMODE_LINK && symlinks_) {
            const std::string target(data, size);
            if (::symlink(target.c_str(), file.c_str()) != 0) return system_failure();
            return {};
        }
        git_buf filtered = GIT_BUF_INIT;
        struct Freed {
            git_buf* buf;
            ~Freed() { git_buf_dispose(buf); }
        } freed{&filtered};
        if (wanted.mode != GIT_FILEMODE_LINK && !unfiltered_) {
            git_filter_list* filters = nullptr;
            if (int rc = git_filter_list_load(&filters, repo_, blob.get(), wanted.path.c_str(), GIT_FILTER_TO_WORKTREE,
                                              GIT_FILTER_DEFAULT);
                rc < 0)
                return library(rc);
            if (filters != nullptr) {
                const int rc = git_filter_list_apply_to_blob(&filtered, filters, blob.get());
                git_filter_list_free(filters);
                if (rc < 0) return library(rc);
                data = filtered.ptr;
                size = filtered.size;
            }
        }
        const mode_t mode = wanted.mode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0777 : 0666;
        if (!at_once) {
            writers_.add({file, std::string(data, size), mode, std::move(place_at), placed});
            return {};
        }
        if (int number = write_new_file(file, data, size, mode); number != 0)
            return std::unexpected(ErrorChain::system_errno(number));
        return {};
    }

    // Waits for every file handed to the writers; the first failure among them.
    std::expected<void, ErrorChain> finish() { return writers_.finish(); }

private:
    static std::unexpected<ErrorChain> library(int rc) {
        return std::unexpected(name_failing_filter(ErrorChain::from_libgit2(rc)));
    }

    std::expected<void, ErrorChain> make_parents(const std::filesystem::path& folder) {
        if (folder.empty() || made_.contains(folder.native())) return {};
        if (auto above = make_parents(folder.parent_path()); !above) return above;
        if (::mkdir((folder_ / folder).c_str(), 0777) != 0 && errno != EEXIST) return system_failure();
        made_.insert(folder.native());
        return {};
    }

    git_repository* repo_;
    std::filesystem::path folder_;
    bool symlinks_ = true;
    bool unfiltered_ = false;
    std::unordered_set<std::string> made_;
    FileWriters writers_;
};

// The moves of one switch, each recorded as it is made so that it can be taken back. A file that
// stands where a new one goes is renamed aside first: a rename over it would have the file system
// write the new file out at once, which is most of what a large switch would otherwise cost.
class Mover {
public:
    Mover(SwitchedFiles& done, git_index* index, const Stager& stager) : done_(done), index_(index), stager_(stager) {}

    // The staged file of `to` renamed into place; what stands there is kept aside. With
    // `until_removals`, a folder standing there leaves the file waiting (false) until the removals
    // have emptied it.
    std::expected<bool, ErrorChain> place(const Wanted& wanted, bool until_removals = false) {
        const std::string& path = wanted.path;
        const auto file = done_.root() / path;
        struct stat info {};
        const bool present = ::lstat(file.c_str(), &info) == 0;
        if (present && S_ISDIR(info.st_mode) && until_removals) return false;
        if (auto made = make_parents(path); !made) return std::unexpected(std::move(made.error()));
        if (present) {
            if (S_ISDIR(info.st_mode)) {
                // A folder left empty by the removals (or empty before) gives way, as with git.
                if (::rmdir(file.c_str()) != 0) return system_failure();
                done_.record({Kind::FolderRemoved, path, {}});
                folders_.erase(path);
            } else {
                const auto aside = next_aside();
                if (::rename(file.c_str(), aside.c_str()) != 0) return system_failure();
                done_.record({Kind::Removed, path, aside});
            }
        }
        if (::rename(stager_.staged(path).c_str(), file.c_str()) != 0) return system_failure();
        done_.record({Kind::Placed, path, {}});
        if (auto put_in = put(wanted, file); !put_in) return std::unexpected(std::move(put_in.error()));
        return true;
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
            folders_.erase(path);
            remove_empty_parents(std::filesystem::path(path).parent_path());
        }
        if (index_) (void)git_index_remove(index_, path.c_str(), 0);
    }

    std::expected<void, ErrorChain> write_link(const Wanted& wanted) {
        if (auto made = make_parents(wanted.path); !made) return made;
        const auto folder = done_.root() / wanted.path;
        if (!is_folder(folder)) {
            if (::mkdir(folder.c_str(), 0777) != 0) return system_failure();
            done_.record({Kind::FolderMade, wanted.path, {}});
        }
        return put(wanted, folder);
    }

    // A file the writers put in place themselves: recorded and entered as `place` would have.
    std::expected<void, ErrorChain> placed_by_writer(const Wanted& wanted) {
        done_.record({Kind::Placed, wanted.path, {}});
        return put(wanted, done_.root() / wanted.path);
    }

    std::expected<void, ErrorChain> make_parents(const std::string& path) {
        std::filesystem::path reached;
        for (const auto& part : std::filesystem::path(path).parent_path()) {
            reached /= part;
            if (folders_.contains(reached.native())) continue;
            const auto folder = done_.root() / reached;
            if (!is_folder(folder)) {
                if (::mkdir(folder.c_str(), 0777) != 0) return system_failure();
                done_.record({Kind::FolderMade, reached.string(), {}});
            }
            folders_.insert(reached.native());
        }
        return {};
    }

private:
    void remove_empty_parents(std::filesystem::path folder) {
        for (; !folder.empty(); folder = folder.parent_path()) {
            if (::rmdir((done_.root() / folder).c_str()) != 0) return;
            done_.record({Kind::FolderRemoved, folder.string(), {}});
            folders_.erase(folder.native());
        }
    }

    std::expected<void, ErrorChain> put(const Wanted& wanted, const std::filesystem::path& file) {
        if (!index_) return {};
        if (int rc = put_entry(index_, wanted, file); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
        return {};
    }

    std::filesystem::path next_aside() { return done_.staging() / "old" / std::to_string(asides_++); }

    SwitchedFiles& done_;
    git_index* index_;
    const Stager& stager_;
    std::size_t asides_ = 0;
    std::unordered_set<std::string> folders_;  // known to stand in the work tree
};

void remove_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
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
    if (staging_.empty()) return;
    // The files set aside by name, then what is left (the staged files' folders, mostly empty).
    for (const Step& step : steps_)
        if (!step.aside.empty()) (void)::unlink(step.aside.c_str());
    remove_folder(staging_);
}

void SwitchedFiles::undo() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        const auto file = root_ / step->path;
        switch (step->kind) {
        case Kind::Placed: (void)::unlink(file.c_str()); break;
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
    // A sparse checkout keeps its paths out, as git does: only their index entries follow `to`,
    // the bit kept, and a new path outside the cone joins them.
    std::vector<Wanted> kept_written;
    std::vector<std::string> kept_removed;
    if (index != nullptr) {
        const auto cone = SparseCone::read(repo);
        std::erase_if(changes->written, [&](const Wanted& wanted) {
            const bool present = git_index_get_bypath(index, wanted.path.c_str(), 0) != nullptr;
            if (!(present ? is_skip_worktree(index, wanted.path) : cone && !cone->holds(wanted.path))) return false;
            kept_written.push_back(wanted);
            return true;
        });
        std::erase_if(changes->removed, [&](const std::string& path) {
            if (!is_skip_worktree(index, path)) return false;
            kept_removed.push_back(path);
            return true;
        });
    }
    if (auto inside = check_paths(repo, *changes); !inside) return std::unexpected(std::move(inside.error()));
    if (local_stop_requested()) return std::unexpected(stopped());

    // On the work tree's file system, so that every file goes into place by a rename.
    std::string staging_name = (staging_folder(repo) / (leftover_prefix("checkout") + "XXXXXX")).string();
    if (::mkdtemp(staging_name.data()) == nullptr) return system_failure();
    SwitchedFiles done(root, staging_name);
    for (const char* part : {"new", "old"})
        if (::mkdir((done.staging() / part).c_str(), 0700) != 0) return system_failure();
    // Content the work tree's encoding cannot hold fails the switch, as git's checkout fails.
    const StrictEncoding strict_encoding;
    Stager stager(repo, done.staging() / "new");
    Mover mover(done, index, stager);
    // Files have moved: they go back, and the screen reloads to show what is there.
    // Files where nothing stands yet go in place as they are made; `early` says which did.
    std::vector<std::uint8_t> early;
    std::vector<const Wanted*> files;
    std::size_t early_recorded = 0;
    const auto record_early = [&]() -> std::expected<void, ErrorChain> {
        for (; early_recorded < early.size(); ++early_recorded)
            if (early[early_recorded] == 1)
                if (auto put = mover.placed_by_writer(*files[early_recorded]); !put) return put;
        return {};
    };
    const auto failed = [&](ErrorChain chain) {
        (void)stager.finish();
        (void)record_early();
        done.undo();
        return std::unexpected(std::move(chain).mark_stale());
    };
    // A file under a file or link that goes, or where a folder stands, waits for the removals.
    FolderKinds kinds(root);
    std::vector<const Wanted*> waiting;
    const auto place = [&](const Wanted& wanted) -> std::expected<void, ErrorChain> {
        if (kinds.blocked_above(wanted.path)) {
            waiting.push_back(&wanted);
            return {};
        }
        auto placed = mover.place(wanted, true);
        if (!placed) return std::unexpected(std::move(placed.error()));
        if (!*placed) waiting.push_back(&wanted);
        return {};
    };
    // The attributes the switch brings come first: they choose the filters of the files below them.
    std::vector<std::string> paths;
    for (const Wanted& wanted : changes->written)
        if (is_attributes_file(wanted.path)) {
            if (auto staged = stager.stage(wanted, true); !staged) return failed(std::move(staged.error()));
            if (auto placed = place(wanted); !placed) return failed(std::move(placed.error()));
        } else {
            files.push_back(&wanted);
            paths.push_back(wanted.path);
        }
    for (const std::string& path : changes->removed)
        if (is_attributes_file(path))
            if (auto removed = mover.remove(path); !removed) return failed(std::move(removed.error()));
    IndexHandle own_index;
    git_index* attributes_index = index;
    if (attributes_index == nullptr && git_repository_index(&attributes_index, repo) == 0)
        own_index.reset(attributes_index);
    if (attributes_index != nullptr) stager.learn_filters(attributes_index, paths);
    early.assign(files.size(), 0);  // never resized again: the writers hold pointers into it
    std::vector<bool> later(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (local_stop_requested()) return failed(stopped());
        const Wanted& wanted = *files[i];
        const auto target = root / wanted.path;
        struct stat info {};
        std::expected<void, ErrorChain> staged;
        if (kinds.blocked_above(wanted.path) || ::lstat(target.c_str(), &info) == 0 || errno != ENOENT) {
            later[i] = true;
            staged = stager.stage(wanted);
        } else if (auto made = mover.make_parents(wanted.path); !made) {
            return failed(std::move(made.error()));
        } else {
            early[i] = 2;  // handed over; 1 once in place
            staged = stager.stage(wanted, false, target, &early[i]);
        }
        if (!staged) return failed(std::move(staged.error()));
    }
    if (auto written = stager.finish(); !written) return failed(std::move(written.error()));
    if (auto recorded = record_early(); !recorded) return failed(std::move(recorded.error()));
    // New files first, then the removals.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!later[i]) continue;
        if (local_stop_requested()) return failed(stopped());
        if (auto placed = place(*files[i]); !placed) return failed(std::move(placed.error()));
    }
    for (const std::string& path : changes->removed) {
        if (local_stop_requested()) return failed(stopped());
        if (is_attributes_file(path)) continue;
        if (auto removed = mover.remove(path); !removed) return failed(std::move(removed.error()));
    }
    for (const std::string& path : changes->links_removed) mover.remove_link(path);
    for (const Wanted* wanted : waiting)
        if (auto placed = mover.place(*wanted); !placed) return failed(std::move(placed.error()));
    for (const Wanted& wanted : changes->links_written)
        if (auto written = mover.write_link(wanted); !written) return failed(std::move(written.error()));
    for (const Wanted& wanted : kept_written) {
        git_index_entry entry{};
        if (const git_index_entry* present = git_index_get_bypath(index, wanted.path.c_str(), 0)) entry = *present;
        entry.path = wanted.path.c_str();
        entry.id = wanted.id;
        entry.mode = wanted.mode;
        entry.flags |= GIT_INDEX_ENTRY_EXTENDED;
        entry.flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
        entry.file_size = 0;  // no file of its own to compare with
        if (int rc = git_index_add(index, &entry); rc < 0) return failed(ErrorChain::from_libgit2(rc));
    }
    for (const std::string& path : kept_removed) (void)git_index_remove(index, path.c_str(), 0);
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
