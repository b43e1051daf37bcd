#include "git/commit_graph_cache.hpp"

#include "git/atomic_file.hpp"
#include "git/commit_graph_compat.hpp"
#include "git/git_handles.hpp"

#include <fmt/format.h>
#include <git2/sys/commit_graph.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvel {

namespace {

using CommitGraphWriterHandle = GitHandle<git_commit_graph_writer, git_commit_graph_writer_free>;

// A temporary file of a write that never finished (the process ended under it) is this old.
constexpr auto abandoned_write_age = std::chrono::minutes(10);

std::optional<std::filesystem::path> cache_root() {
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "tarvel";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".cache" / "tarvel";
    return std::nullopt;
}

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    std::string hex;
    for (const unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
    return hex;
}

// Every missing folder on the way is made private to the user, as the XDG rules ask.
bool make_private_directories(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return std::filesystem::is_directory(dir);
}

void remove_abandoned_writes(const std::filesystem::path& info) {
    std::error_code error;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(info, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("tarvel-write-")) continue;
        const auto written = entry.last_write_time(error);
        if (!error && now - written > abandoned_write_age) std::filesystem::remove(entry.path(), error);
    }
}

std::expected<RevwalkHandle, ErrorChain> walk_of_everything(git_repository* repo) {
    git_revwalk* raw = nullptr;
    if (const int code = git_revwalk_new(&raw, repo); code != 0) return std::unexpected(ErrorChain::from_libgit2(code));
    RevwalkHandle walk(raw);
    // An unborn or broken HEAD still leaves the references.
    git_revwalk_push_head(walk.get());
    if (const int code = git_revwalk_push_glob(walk.get(), "*"); code != 0)
        return std::unexpected(ErrorChain::from_libgit2(code));
    return walk;
}

// Puts `graph` into the cache folder `dir`, replacing the file whole.
std::expected<void, ErrorChain> store_graph_file(const std::filesystem::path& dir, std::string_view graph);

// One write at a time, on a thread of its own, so a load never waits for one.
class CacheWriter {
public:
    // Never destroyed: leaving the program must not wait for a write of seconds, and a write cut
    // off at exit leaves only a temporary file, removed by a later write.
    static CacheWriter& instance() {
        static CacheWriter* const writer = new CacheWriter;
        return *writer;
    }

    void submit(std::filesystem::path git_dir, std::filesystem::path cache_dir, RepositoryHandle repo,
                std::optional<std::string> graph = std::nullopt) {
        std::lock_guard lock(mutex_);
        const auto same = [&](const auto& job) { return job.git_dir == git_dir && job.cache_dir == cache_dir; };
        if (std::find_if(waiting_.begin(), waiting_.end(), same) != waiting_.end()) return;
        if (std::find_if(failed_.begin(), failed_.end(), same) != failed_.end()) return;
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                return;  // no thread to be had: the next load asks again
            }
            started_ = true;
        }
        waiting_.push_back({std::move(git_dir), std::move(cache_dir), std::move(repo), std::move(graph)});
        wake_.notify_one();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return waiting_.empty() && !busy_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !waiting_.empty(); });
            Job job = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            lock.unlock();
            const bool written = write_for(job);
            job.repo.reset();
            lock.lock();
            // A repository whose walk fails (a shallow clone, a missing object) would otherwise be
            // walked again after every load.
            if (!written) failed_.push_back({job.git_dir, job.cache_dir});
            busy_ = false;
            idle_.notify_all();
        }
    }

    struct FailedJob {
        std::filesystem::path git_dir;
        std::filesystem::path cache_dir;
    };
    struct Job {
        std::filesystem::path git_dir;
        std::filesystem::path cache_dir;  // found on the caller's thread, which owns the environment
        RepositoryHandle repo;            // handed over by the caller, or opened here
        std::optional<std::string> graph; // already built, written as it is
    };

    // A cache that cannot be written only leaves later walks slower.
    static bool write_for(Job& job) {
        if (job.graph) return store_graph_file(job.cache_dir, *job.graph).has_value();
        ensure_libgit2();
        if (!job.repo) {
            git_repository* raw = nullptr;
            if (git_repository_open_ext(&raw, job.git_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
                return false;
            job.repo.reset(raw);
            ignore_unreadable_commit_graph(job.repo.get());
        }
        return write_commit_graph_cache(job.repo.get(), job.cache_dir).has_value();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> waiting_;
    std::vector<FailedJob> failed_;  // not tried again while the program runs
    bool busy_ = false;
    bool started_ = false;
};

}  // namespace

std::optional<std::filesystem::path> commit_graph_cache_dir(const std::filesystem::path& git_dir) {
    const auto root = cache_root();
    if (!root) return std::nullopt;
    std::error_code error;
    std::string key = std::filesystem::weakly_canonical(git_dir, error).string();
    if (error) key = git_dir.string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return *root / "commit-graphs" / sha256_hex(key);
}

PreparedGraph prepare_commit_graph(git_repository* repo, std::span<const git_oid> tips) {
    const auto own = read_repository_commit_graph(repo);
    if (own && is_readable_commit_graph(*own)) return {.stale = false, .attached = true};  // libgit2 reads it itself
    const char* common = git_repository_commondir(repo);
    const auto dir = common ? commit_graph_cache_dir(common) : std::nullopt;
    if (!dir) return {.stale = false, .attached = own && attach_reduced_commit_graph(repo, *own)};
    {
        // A damaged file could give the walk wrong parents: its checksum is checked before libgit2
        // sees it, and a file that fails is written anew.
        const auto cached = read_graph_file(*dir / "info" / "commit-graph", commit_graph_size_bound(repo));
        if (cached && is_readable_commit_graph(*cached) && commit_graph_checksum_matches(*cached) &&
            attach_commit_graph_at(repo, *dir))
            return {.stale = !commit_graph_contains_all(*cached, tips), .attached = true};
    }
    return {.stale = true, .attached = own && attach_reduced_commit_graph(repo, *own)};
}

std::expected<void, ErrorChain> write_commit_graph_cache(git_repository* repo, const std::filesystem::path& dir) {
    const std::filesystem::path info = dir / "info";
    if (!make_private_directories(info))
        return std::unexpected(ErrorChain::system_errno(errno).with_context(fmt::format("create {}", info.string())));

    auto walk = walk_of_everything(repo);
    if (!walk) return std::unexpected(walk.error());
    git_commit_graph_writer* raw_writer = nullptr;
    if (const int code = git_commit_graph_writer_new(&raw_writer, info.c_str()); code != 0)
        return std::unexpected(ErrorChain::from_libgit2(code));
    const CommitGraphWriterHandle writer(raw_writer);
    if (const int code = git_commit_graph_writer_add_revwalk(writer.get(), walk->get()); code != 0)
        return std::unexpected(ErrorChain::from_libgit2(code));
    git_commit_graph_writer_options options;
    git_commit_graph_writer_options_init(&options, GIT_COMMIT_GRAPH_WRITER_OPTIONS_VERSION);
    GitBuf graph;
    if (const int code = git_commit_graph_writer_dump(&graph.buf, writer.get(), &options); code != 0)
        return std::unexpected(ErrorChain::from_libgit2(code));
    const auto levelled = with_topological_levels(std::string_view(graph.buf.ptr, graph.buf.size));
    if (!levelled) return std::unexpected(ErrorChain::message("the written commit-graph could not be read back"));
    return store_graph_file(dir, *levelled);
}

void store_commit_graph_cache(git_repository* repo, std::string graph) {
    const char* git_dir = git_repository_path(repo);
    const char* common = git_repository_commondir(repo);
    if (!git_dir || !common) return;
    if (auto dir = commit_graph_cache_dir(common))
        CacheWriter::instance().submit(git_dir, std::move(*dir), RepositoryHandle(), std::move(graph));
}

namespace {

std::expected<void, ErrorChain> store_graph_file(const std::filesystem::path& dir, std::string_view graph) {
    const std::filesystem::path info = dir / "info";
    if (!make_private_directories(info))
        return std::unexpected(ErrorChain::system_errno(errno).with_context(fmt::format("create {}", info.string())));
    remove_abandoned_writes(info);
    const std::filesystem::path file = info / "commit-graph";
    // A folder or FIFO there, made by someone else, would refuse every write after it; the folder is
    // the cache's own.
    struct stat existing {};
    if (::lstat(file.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        std::error_code error;
        std::filesystem::remove_all(file, error);
        if (error) return std::unexpected(ErrorChain::system_errno(error.value()).with_context(fmt::format("remove {}", file.string())));
    }
    return replace_file_content(file, graph, 0600, info);
}

}  // namespace

void refresh_commit_graph_cache(RepositoryHandle repo) {
    const char* git_dir = git_repository_path(repo.get());
    const char* common = git_repository_commondir(repo.get());
    if (!git_dir || !common) return;
    if (auto dir = commit_graph_cache_dir(common))
        CacheWriter::instance().submit(git_dir, std::move(*dir), std::move(repo));
}

void wait_for_commit_graph_cache() { CacheWriter::instance().wait_idle(); }

}  // namespace tarvel
