/*
 * Builds patch text for untracked files straight from their bytes on disk, in the form libgit2
 * prints for an untracked delta. untracked_bytes_unfiltered tells whether the repository's
 * settings, attributes and filters let the bytes on disk stand for what libgit2 would diff.
 * untracked_files picks the untracked file entries out of a diff, and untracked_file_diffs reads
 * each one and builds its patch, spreading the work over up to four threads. Each patch goes both
 * into printed text and into line hashes, keyed through collected_file. A file that has gone,
 * changed kind or cannot be read since the scan yields no diff.
 */
#include "git/untracked_diffs.hpp"

#include "git/attribute_sources.hpp"
#include "git/git_handles.hpp"
#include "git/repository_access.hpp"
#include "git/text.hpp"
#include "git/work_tree_content.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace tarvel {

namespace {

// Any failure to read the key, whether it is missing or not a boolean, gives `fallback`.
bool config_flag(git_config* config, const char* key, bool fallback) {
    int value = 0;
    return git_config_get_bool(&value, config, key) == 0 ? value != 0 : fallback;
}

// True only when the key is set at some level; a failed lookup counts as unset, and its error is
// cleared.
bool config_has(git_config* config, const char* key) {
    git_config_entry* entry = nullptr;
    if (git_config_get_entry(&entry, config, key) != 0) {
        git_error_clear();
        return false;
    }
    git_config_entry_free(entry);
    return true;
}

// A path in a header line, quoted as libgit2 quotes it when it holds a byte outside printable ASCII.
std::string header_path(std::string_view prefix, std::string_view path) {
    std::string joined = std::string(prefix) + std::string(path);
    // A quote or backslash also makes the path need quoting, since inside quotes each needs a
    // backslash.
    const bool plain = std::all_of(joined.begin(), joined.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= ' ' && byte <= '~' && c != '"' && c != '\\';
    });
    if (plain) return joined;
    // Bytes 7 through 13 map in order to these letters, so a tab (9) becomes \t and a carriage
    // return (13) becomes \r.
    static constexpr char whitespace[] = {'a', 'b', 't', 'n', 'v', 'f', 'r'};
    std::string quoted = "\"";
    for (char c : joined) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte >= '\a' && byte <= '\r') {
            quoted += '\\';
            quoted += whitespace[byte - '\a'];
        } else if (byte < ' ' || byte > '~') {
            // Any other byte becomes three octal digits: header_path("b/", "é") gives "b/\303\251"
            // inside quotes.
            quoted += fmt::format("\\{:03o}", byte);
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

// The file's bytes (a link's target); over `max_size` they are not read.
struct ReadFile {
    bool over_size = false;
    std::string bytes;
};

// Reads to the end, however much that is now.
bool read_all(int fd, std::string& bytes) {
    // `done` counts from zero, so anything already in `bytes` is overwritten; its size only sets
    // the room for the first read.
    std::size_t done = 0;
    bytes.resize(bytes.size() + 1);  // the end shows without a second read of a file that kept its size
    while (true) {
        // A full buffer doubles, to at least 4096 bytes, so a file that grew since the scan is
        // still read whole.
        if (done == bytes.size()) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 4096));
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Drops the spare room; an empty file, given one byte of room, ends with size 0.
    bytes.resize(done);
    return true;
}

// Absent when the file is gone, of another kind than the scan found, or cannot be read.
std::optional<ReadFile> read_untracked(const std::filesystem::path& file, const UntrackedFile& found,
                                       std::uint64_t max_size) {
    ReadFile read;
    if (found.mode == GIT_FILEMODE_LINK) {
        // A link's target is read whatever `max_size` is, with room for the scanned length plus
        // one byte.
        read.bytes.resize(found.size + 1);
        const ssize_t n = ::readlink(file.c_str(), read.bytes.data(), read.bytes.size());
        if (n < 0) return std::nullopt;
        read.bytes.resize(static_cast<std::size_t>(n));
        return read;
    }
    // Any other mode the scan reported, such as a gitlink, gives no diff.
    if (found.mode != GIT_FILEMODE_BLOB && found.mode != GIT_FILEMODE_BLOB_EXECUTABLE) return std::nullopt;
    // As libgit2: the size the scan found decides.
    if (found.size > max_size) {
        read.over_size = true;
        return read;
    }
    // O_NOFOLLOW makes the open fail when the path has since become a link, which counts as a
    // change of kind.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    read.bytes.resize(found.size);
    const bool ok = read_all(fd, read.bytes);
    ::close(fd);
    if (!ok) return std::nullopt;
    return read;
}

// libgit2 takes content with a NUL in its first 8000 bytes for binary, as git does.
bool looks_binary(std::string_view bytes) { return bytes.substr(0, 8000).find('\0') != std::string_view::npos; }

std::string short_blob_id(std::string_view bytes) {
    git_oid id{};
    // A hashing failure prints seven zeros, the same width as a real short id.
    if (git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0) return std::string(7, '0');
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &id);
    // The id always has seven hex digits; untracked_bytes_unfiltered declines repositories that
    // set core.abbrev.
    return std::string(hex, 7);
}

std::optional<CollectedDiff> untracked_diff(const std::filesystem::path& root, const UntrackedFile& found,
                                            std::uint64_t max_size) {
    const std::string& path = found.path;
    const std::optional<ReadFile> file = read_untracked(root / path, found, max_size);
    if (!file) return std::nullopt;
    std::string text;
    std::vector<std::uint64_t> hashes;
    // Every piece goes to the hashes and the text in the same order, so the two stay in step.
    const auto line = [&](char origin, std::string_view content) {
        hash_patch_line(hashes, origin, content);
        append_patch_line(text, origin, content);
    };
    const std::string old_name = header_path("a/", path);
    const std::string new_name = header_path("b/", path);
    if (file->over_size) {
        // What libgit2 prints for a new file it did not load.
        line(GIT_DIFF_LINE_FILE_HDR, fmt::format("diff --git {} {}\nold mode 0\nnew mode {:o}\n", old_name, new_name, found.mode));
        line(GIT_DIFF_LINE_BINARY, "Binary files /dev/null and /dev/null differ\n");
    } else {
        const std::string_view bytes = file->bytes;
        const std::string header = fmt::format("diff --git {} {}\nnew file mode {:o}\nindex 0000000..{}\n", old_name,
                                               new_name, found.mode, short_blob_id(bytes));
        if (looks_binary(bytes)) {
            line(GIT_DIFF_LINE_FILE_HDR, header);
            line(GIT_DIFF_LINE_BINARY, fmt::format("Binary files /dev/null and {} differ\n", new_name));
        } else {
            line(GIT_DIFF_LINE_FILE_HDR, fmt::format("{}--- /dev/null\n+++ {}\n", header, new_name));
            // An empty file gets the headers and no hunk.
            if (!bytes.empty()) {
                // For "a\nb" there is one newline and no final one, so 2 lines and "@@ -0,0 +1,2
                // @@"; "a\n" gives 1 and the short form "@@ -0,0 +1 @@".
                const std::size_t lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) +
                                          (bytes.back() == '\n' ? 0 : 1);
                line(GIT_DIFF_LINE_HUNK_HDR, lines == 1 ? std::string("@@ -0,0 +1 @@\n") : fmt::format("@@ -0,0 +1,{} @@\n", lines));
                std::string_view rest = bytes;
                while (!rest.empty()) {
                    const std::size_t feed = rest.find('\n');
                    // Each added line keeps its newline; only the last piece can lack one, and
                    // then the end-of-file marker follows.
                    const std::size_t length = feed == std::string_view::npos ? rest.size() : feed + 1;
                    line(GIT_DIFF_LINE_ADDITION, rest.substr(0, length));
                    rest.remove_prefix(length);
                }
                if (bytes.back() != '\n') line(GIT_DIFF_LINE_DEL_EOFNL, "\n\\ No newline at end of file\n");
            }
        }
    }
    // Keyed as libgit2's printed lines are, by the path with invalid UTF-8 replaced.
    CollectedDiff collected = collected_file(utf8_lossy(path), text, hashes, GIT_DELTA_UNTRACKED);
    if (file->over_size) {
        // The file was never read, so its stat stamp is kept with the diff in place of its
        // content.
        collected.diff.unread_stamp = stat_stamp(root / path);
        collected.diff.over_size_limit = true;
    }
    return collected;
}

void make_diffs(const std::filesystem::path& root, const std::vector<UntrackedFile>& files, std::uint64_t max_size,
                std::size_t begin, std::size_t end, std::vector<std::optional<CollectedDiff>>& out) {
    // Callers pass ranges that do not overlap, so each slot of `out` is written by exactly one
    // thread.
    for (std::size_t i = begin; i < end; ++i) out[i] = untracked_diff(root, files[i], max_size);
}

// Below this many files a thread costs more than it saves.
constexpr std::size_t files_per_thread = 512;

}  // namespace

bool untracked_bytes_unfiltered(git_repository* repo, git_index* index) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr || index == nullptr) return false;
    const auto config = config_snapshot(repo);
    if (!config) return false;
    git_config* values = config->get();
    if (!config_flag(values, "core.filemode", true) || !config_flag(values, "core.symlinks", true) ||
        config_flag(values, "core.ignorecase", false) || config_has(values, "core.abbrev"))
        return false;
    // The folders of the untracked files are checked for a .gitattributes once they are known.
    if (!no_attributes_apply(repo, index, {})) return false;
    git_filter_list* filters = nullptr;
    // The filter list is loaded for the name "untracked" towards the object database; a load error
    // refuses as well.
    if (git_filter_list_load(&filters, repo, nullptr, "untracked", GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT) < 0) {
        git_error_clear();
        return false;
    }
    // A null list means no filter applies, the one outcome that lets raw bytes stand.
    if (filters == nullptr) return true;
    git_filter_list_free(filters);
    return false;
}

std::vector<UntrackedFile> untracked_files(git_diff* diff) {
    std::vector<UntrackedFile> files;
    const std::size_t count = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta->status != GIT_DELTA_UNTRACKED || delta->new_file.path == nullptr) continue;
        const std::string_view path(delta->new_file.path);
        // A path ending in '/' is an untracked folder reported whole; such paths and empty ones
        // are skipped, and files keep their delta order.
        if (path.empty() || path.ends_with('/')) continue;
        files.push_back({std::string(path), delta->new_file.mode, delta->new_file.size});
    }
    return files;
}

std::vector<std::string> untracked_paths(const std::vector<UntrackedFile>& files) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const UntrackedFile& file : files) paths.push_back(file.path);
    return paths;
}

std::vector<CollectedDiff> untracked_file_diffs(const std::filesystem::path& root, const std::vector<UntrackedFile>& paths,
                                                std::uint64_t max_size) {
    std::vector<std::optional<CollectedDiff>> made(paths.size());
    // With 1500 files and four or more cores, 1500 / 512 = 2 threads, so `share` is 750: one
    // worker makes [750, 1500) and this thread makes [0, 750). Under 1024 files everything runs on
    // this thread.
    const std::size_t threads =
        std::clamp<std::size_t>(paths.size() / files_per_thread, 1, std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    const std::size_t share = (paths.size() + threads - 1) / threads;
    {
        // The workers are jthreads, joined when this block ends, so `made` is complete before it
        // is read below.
        std::vector<std::jthread> workers;
        std::size_t begin = share;  // the first share is made on this thread
        for (; begin < paths.size(); begin += share) {
            const std::size_t end = std::min(paths.size(), begin + share);
            try {
                workers.emplace_back([&, begin, end] { make_diffs(root, paths, max_size, begin, end, made); });
            } catch (const std::system_error&) {
                // If a thread cannot start, its range is made here instead, so no file is skipped.
                make_diffs(root, paths, max_size, begin, end, made);
            }
        }
        make_diffs(root, paths, max_size, 0, std::min(share, paths.size()), made);
    }
    std::vector<CollectedDiff> diffs;
    diffs.reserve(paths.size());
    // Files that yielded no diff are dropped; the rest keep the order of `paths`.
    for (std::optional<CollectedDiff>& diff : made)
        if (diff) diffs.push_back(std::move(*diff));
    return diffs;
}

}  // namespace tarvel
