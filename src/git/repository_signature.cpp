#include "git/repository_signature.hpp"

#include "git/git_handles.hpp"
#include "git/readable_index.hpp"
#include "git/repository_access.hpp"

#include <git2.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tarvel {

namespace {

// Two multiplicative digests over 64-bit words: cheap enough for a hundred thousand stamps, and
// two of them so that a change going unnoticed needs both to collide.
struct Digest {
    std::uint64_t a = 0xcbf29ce484222325ULL;
    std::uint64_t b = 0x9e3779b97f4a7c15ULL;
    std::size_t stamps = 0;

    void word(std::uint64_t w) {
        a = (a ^ w) * 0x100000001b3ULL;
        a ^= a >> 31;
        b = (b + w) * 0xff51afd7ed558ccdULL;
        b ^= b >> 29;
    }
    void text(std::string_view s) {
        word(s.size());
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, s.data() + i, 8);
            word(w);
        }
        std::uint64_t rest = 0;
        std::memcpy(&rest, s.data() + i, s.size() - i);
        word(rest);
    }
    void stamp(std::string_view name, const struct stat* st) {
        ++stamps;
        text(name);
        if (!st) {
            word(~0ULL);
            return;
        }
        word(static_cast<std::uint64_t>(st->st_ino));
        word(static_cast<std::uint64_t>(st->st_size));
        word(static_cast<std::uint64_t>(st->st_mode));
        word(static_cast<std::uint64_t>(st->st_mtim.tv_sec));
        word(static_cast<std::uint64_t>(st->st_mtim.tv_nsec));
        word(static_cast<std::uint64_t>(st->st_ctim.tv_sec));
        word(static_cast<std::uint64_t>(st->st_ctim.tv_nsec));
    }
    void path(const std::string& file) {
        struct stat st{};
        stamp(file, ::lstat(file.c_str(), &st) == 0 ? &st : nullptr);
    }
    void fold(const Digest& part) {
        word(part.a);
        word(part.b);
        word(part.stamps);
        stamps += part.stamps;
    }
};

// Submodules inside submodules are followed this deep.
constexpr int submodule_depth_limit = 8;
std::optional<RepositorySignature> signature_of(const std::filesystem::path& path, int depth,
                                                std::size_t parallel_min_entries);

std::string join(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string child = folder;
    child += '/';
    child += name;
    return child;
}

// Every stamp under a folder's name, read through a descriptor of the folder.
class FolderReader {
public:
    FolderReader(git_repository* repo, std::string root, std::unordered_set<std::string> tracked_folders,
                 std::unordered_set<std::string> gitlinks, std::optional<std::string> git_dir_inside, int depth,
                 std::size_t parallel_min_entries)
        : repo_(repo),
          root_(std::move(root)),
          tracked_(std::move(tracked_folders)),
          gitlinks_(std::move(gitlinks)),
          git_dir_inside_(std::move(git_dir_inside)),
          depth_(depth),
          parallel_min_entries_(parallel_min_entries) {}

    // A folder holding index entries: its own files, and its untracked folders that are not
    // ignored. Its tracked subfolders are read as items of their own.
    void read_tracked(const std::string& folder, Digest& digest) { read(folder, digest, true); }

private:
    void read(const std::string& folder, Digest& digest, bool tracked) {
        const std::string full = root_ + folder;
        const int fd = ::open(full.empty() ? "." : full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            digest.stamp(folder, nullptr);
            return;
        }
        struct stat st{};
        digest.stamp(folder, ::fstat(fd, &st) == 0 ? &st : nullptr);
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        std::vector<std::pair<std::string, unsigned char>> entries;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            entries.emplace_back(std::string(name), entry->d_type);
        }
        std::sort(entries.begin(), entries.end());
        // An untracked repository of its own is listed as one folder; what it holds is its own.
        const bool nested_repository =
            !tracked && std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.first == ".git"; });
        if (!nested_repository) {
            for (const auto& [name, type] : entries) {
                if (name == ".git") continue;
                const std::string child = join(folder, name);
                if (git_dir_inside_ && child == *git_dir_inside_) continue;
                struct stat child_st{};
                const bool have = ::fstatat(::dirfd(dir), name.c_str(), &child_st, AT_SYMLINK_NOFOLLOW) == 0;
                const bool is_folder = have ? S_ISDIR(child_st.st_mode) : type == DT_DIR;
                if (!is_folder) {
                    digest.stamp(child, have ? &child_st : nullptr);
                } else if (gitlinks_.contains(child)) {
                    digest.stamp(child, have ? &child_st : nullptr);
                    // One not checked out has no repository of its own: discovery would find this one.
                    if (depth_ < submodule_depth_limit &&
                        ::faccessat(::dirfd(dir), (name + "/.git").c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
                        if (auto inner = signature_of(root_ + child, depth_ + 1, parallel_min_entries_)) {
                            digest.word(inner->digest);
                            digest.word(inner->check);
                            digest.stamps += inner->stamps;
                        }
                    }
                } else if (tracked_.contains(child)) {
                    continue;  // an item of its own
                } else if (!ignored(child)) {
                    read(child, digest, false);
                }
            }
        }
        ::closedir(dir);
    }

    bool ignored(const std::string& folder) {
        const std::lock_guard lock(ignore_lock_);
        int ignored = 0;
        const std::string name = folder + "/";
        return git_ignore_path_is_ignored(&ignored, repo_, name.c_str()) == 0 && ignored == 1;
    }

    git_repository* repo_;
    std::string root_;  // with its trailing "/"
    std::unordered_set<std::string> tracked_;
    std::unordered_set<std::string> gitlinks_;
    std::optional<std::string> git_dir_inside_;
    int depth_;
    std::size_t parallel_min_entries_;
    std::mutex ignore_lock_;  // the repository's ignore rules are read and cached on first use
};

// Everything under `folder` of the git directory.
void stamp_tree(const std::string& folder, Digest& digest) {
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    digest.path(folder);
    for (const std::string& name : names) {
        const std::string child = folder + "/" + name;
        struct stat st{};
        const bool have = ::lstat(child.c_str(), &st) == 0;
        if (have && S_ISDIR(st.st_mode)) stamp_tree(child, digest);
        else digest.stamp(child, have ? &st : nullptr);
    }
}

std::string buffer_path(int (*find)(git_buf*)) {
    git_buf buf = GIT_BUF_INIT;
    std::string path;
    if (find(&buf) == 0 && buf.ptr) path = buf.ptr;
    git_buf_dispose(&buf);
    return path;
}

std::string config_path(git_config* config, const char* key) {
    if (!config) return {};
    git_buf buf = GIT_BUF_INIT;
    std::string value;
    if (git_config_get_path(&buf, config, key) == 0 && buf.ptr) value = buf.ptr;
    git_buf_dispose(&buf);
    return value;
}

// The files outside the work tree that shape a load: configuration, ignore and attribute rules.
void stamp_settings(git_repository* repo, Digest& digest) {
    for (auto find : {git_config_find_global, git_config_find_xdg, git_config_find_system,
                      git_config_find_programdata}) {
        const std::string path = buffer_path(find);
        if (!path.empty()) digest.path(path);
    }
    std::string xdg;
    if (const char* home = std::getenv("XDG_CONFIG_HOME"); home && *home) xdg = std::string(home) + "/git/";
    else if (const char* user_home = std::getenv("HOME"); user_home && *user_home) xdg = std::string(user_home) + "/.config/git/";
    const auto config = config_snapshot(repo);
    git_config* settings = config ? config->get() : nullptr;
    for (auto [key, fallback] : {std::pair{"core.excludesfile", "ignore"}, {"core.attributesfile", "attributes"}}) {
        std::string path = config_path(settings, key);
        if (path.empty() && !xdg.empty()) path = xdg + fallback;
        if (!path.empty()) digest.path(path);
    }
}

void stamp_git_dir(git_repository* repo, Digest& digest) {
    std::string git_dir = git_repository_path(repo);
    std::string common = git_repository_commondir(repo);
    while (git_dir.size() > 1 && git_dir.back() == '/') git_dir.pop_back();
    while (common.size() > 1 && common.back() == '/') common.pop_back();
    for (const char* name : {"HEAD", "index", "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "REBASE_HEAD",
                             "BISECT_LOG", "config.worktree", "sequencer", "rebase-merge", "rebase-apply",
                             "info/sparse-checkout", "logs/refs/stash"})
        digest.path(git_dir + "/" + name);
    if (common != git_dir) {
        for (const char* name : {"logs/refs/stash"}) digest.path(common + "/" + name);
        stamp_tree(git_dir + "/refs", digest);
    }
    for (const char* name : {"config", "packed-refs", "info/exclude", "info/attributes", "shallow"})
        digest.path(common + "/" + name);
    stamp_tree(common + "/refs", digest);
}

std::size_t reader_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

void stamp_work_tree(git_repository* repo, const std::string& root, int depth, std::size_t parallel_min_entries,
                     Digest& digest) {
    IndexHandle index;
    if (auto read = repository_index(repo)) index = std::move(*read);
    std::unordered_set<std::string> tracked{""};
    std::unordered_set<std::string> gitlinks;
    const std::size_t entries = index ? git_index_entrycount(index.get()) : 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        if (!entry || !entry->path) continue;
        const std::string_view path(entry->path);
        if (entry->mode == GIT_FILEMODE_COMMIT) gitlinks.emplace(path);
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            tracked.emplace(path.substr(0, slash));
    }
    std::vector<std::string> folders(tracked.begin(), tracked.end());
    std::sort(folders.begin(), folders.end());
    std::optional<std::string> inside = git_dir_in_work_tree(repo);
    if (inside) {
        while (!inside->empty() && inside->back() == '/') inside->pop_back();
    }
    FolderReader reader(repo, root, std::move(tracked), std::move(gitlinks), std::move(inside), depth,
                        parallel_min_entries);

    std::vector<Digest> parts(folders.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < folders.size(); i = next++) reader.read_tracked(folders[i], parts[i]);
    };
    std::vector<std::jthread> threads;
    if (entries >= parallel_min_entries) {
        try {
            for (std::size_t t = 1; t < reader_threads(); ++t) threads.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads, or this one alone.
        }
    }
    work();
    threads.clear();
    for (const Digest& part : parts) digest.fold(part);
}

std::optional<RepositorySignature> signature_of(const std::filesystem::path& path, int depth,
                                                std::size_t parallel_min_entries) {
    auto repo = open_repository(path);
    if (!repo) return std::nullopt;
    Digest digest;
    stamp_git_dir(repo->get(), digest);
    stamp_settings(repo->get(), digest);
    if (const char* workdir = git_repository_workdir(repo->get())) {
        std::string root(workdir);
        if (!root.empty() && root.back() != '/') root += '/';
        stamp_work_tree(repo->get(), root, depth, parallel_min_entries, digest);
    }
    return RepositorySignature{digest.a, digest.b, digest.stamps};
}

}  // namespace

std::optional<RepositorySignature> read_repository_signature(const std::filesystem::path& path,
                                                             std::size_t parallel_min_entries) {
    return signature_of(path, 0, parallel_min_entries);
}

}  // namespace tarvel
