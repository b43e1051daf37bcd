#include "git/commit_graph_compat.hpp"

#include "git/git_handles.hpp"

#include <git2/sys/commit_graph.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace tarvel {

namespace {

constexpr std::size_t header_size = 8;
constexpr std::size_t chunk_entry_size = 12;
constexpr std::size_t sha1_size = 20;
// Far above the graph of any real history (git's own is a few MB), far below what would exhaust memory.
constexpr std::uint64_t max_graph_file_size = std::uint64_t{1} << 30;

std::uint64_t read_be64(std::string_view bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void append_be64(std::string& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

bool is_readable_chunk(std::string_view id) { return id == "OIDF" || id == "OIDL" || id == "CDAT" || id == "EDGE"; }

struct Chunk {
    std::string_view id;
    std::string_view data;
};

// The chunks of a single-file SHA-1 graph, each within the file; absent when the header or the
// chunk table is not one.
std::optional<std::vector<Chunk>> chunk_table(std::string_view file) {
    if (file.size() < header_size + chunk_entry_size + sha1_size) return std::nullopt;
    if (file.substr(0, 4) != "CGPH" || file[4] != 1 || file[5] != 1) return std::nullopt;
    const std::size_t chunk_count = static_cast<unsigned char>(file[6]);
    if (file[7] != 0) return std::nullopt;  // part of a chain of graphs
    const std::size_t table_end = header_size + (chunk_count + 1) * chunk_entry_size;
    const std::size_t data_end = file.size() - sha1_size;
    if (chunk_count == 0 || table_end > data_end) return std::nullopt;
    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < chunk_count; ++i) {
        const std::size_t entry = header_size + i * chunk_entry_size;
        const std::uint64_t begin = read_be64(file, entry + 4);
        const std::uint64_t end = read_be64(file, entry + chunk_entry_size + 4);
        if (begin < table_end || begin > end || end > data_end) return std::nullopt;
        chunks.push_back({file.substr(entry, 4), file.substr(begin, end - begin)});
    }
    return chunks;
}

std::optional<std::string_view> find_chunk(const std::vector<Chunk>& chunks, std::string_view id) {
    for (const Chunk& chunk : chunks)
        if (chunk.id == id) return chunk.data;
    return std::nullopt;
}

std::array<unsigned char, sha1_size> sha1_of(std::string_view bytes) {
    std::array<unsigned char, sha1_size> checksum{};
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), checksum.data());
    return checksum;
}

}  // namespace

std::optional<std::string> reduce_commit_graph(std::string_view file) {
    const auto chunks = chunk_table(file);
    if (!chunks) return std::nullopt;
    std::vector<Chunk> kept;
    for (const Chunk& chunk : *chunks)
        if (is_readable_chunk(chunk.id)) kept.push_back(chunk);
    if (kept.size() == chunks->size() || kept.empty()) return std::nullopt;

    std::string out;
    out.reserve(file.size());
    out.append("CGPH\x01\x01", 6);
    out += static_cast<char>(kept.size());
    out += '\0';
    std::uint64_t offset = header_size + (kept.size() + 1) * chunk_entry_size;
    for (const Chunk& chunk : kept) {
        out.append(chunk.id);
        append_be64(out, offset);
        offset += chunk.data.size();
    }
    out.append(4, '\0');
    append_be64(out, offset);
    for (const Chunk& chunk : kept) out.append(chunk.data);
    const auto checksum = sha1_of(out);
    out.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
    return out;
}

namespace {

constexpr std::size_t commit_data_width = sha1_size + 16;
constexpr std::uint32_t parent_none = 0x70000000;
constexpr std::uint32_t extra_edges = 0x80000000;
constexpr std::uint32_t level_max = 0x3FFFFFFF;

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void write_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// The parents of every commit of the graph as positions in it; absent when one points outside it.
std::optional<std::vector<std::vector<std::uint32_t>>> parent_positions(std::string_view data, std::string_view edges) {
    const std::size_t count = data.size() / commit_data_width;
    std::vector<std::vector<std::uint32_t>> parents(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = i * commit_data_width;
        const std::uint32_t first = read_be32(data, entry + sha1_size);
        const std::uint32_t second = read_be32(data, entry + sha1_size + 4);
        if (first != parent_none) parents[i].push_back(first);
        if (second == parent_none) continue;
        if (!(second & extra_edges)) {
            parents[i].push_back(second);
            continue;
        }
        for (std::size_t edge = second & ~extra_edges;; ++edge) {
            if ((edge + 1) * 4 > edges.size()) return std::nullopt;
            const std::uint32_t value = read_be32(edges, edge * 4);
            parents[i].push_back(value & ~extra_edges);
            if (value & extra_edges) break;
        }
    }
    for (const auto& list : parents)
        for (const std::uint32_t parent : list)
            if (parent >= count) return std::nullopt;
    return parents;
}

// Topological levels in one pass over the graph with an explicit stack, so a long history cannot
// exhaust the call stack; absent on a cycle. `parents_of(i)` gives commit i's parents' positions.
template <typename ParentsOf>
std::optional<std::vector<std::uint32_t>> topological_levels(std::size_t count, ParentsOf&& parents_of) {
    enum class Mark : unsigned char { Unseen, Open, Done };
    std::vector<Mark> marks(count, Mark::Unseen);
    std::vector<std::uint32_t> levels(count, 0);
    std::vector<std::pair<std::uint32_t, std::size_t>> stack;  // commit, next parent to look at
    for (std::uint32_t start = 0; start < count; ++start) {
        if (marks[start] != Mark::Unseen) continue;
        marks[start] = Mark::Open;
        stack.emplace_back(start, 0);
        while (!stack.empty()) {
            auto& [commit, next] = stack.back();
            const std::span<const std::uint32_t> parents = parents_of(commit);
            if (next < parents.size()) {
                const std::uint32_t parent = parents[next++];
                if (marks[parent] == Mark::Open) return std::nullopt;
                if (marks[parent] == Mark::Unseen) {
                    marks[parent] = Mark::Open;
                    stack.emplace_back(parent, 0);
                }
                continue;
            }
            std::uint32_t level = 0;
            for (const std::uint32_t parent : parents) level = std::max(level, levels[parent]);
            levels[commit] = std::min(level + 1, level_max);
            marks[commit] = Mark::Done;
            stack.pop_back();
        }
    }
    return levels;
}

void append_be32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

bool id_less(const git_oid& a, const git_oid& b) { return commit_id_less(a, b); }

}  // namespace

std::optional<std::string> build_commit_graph(std::vector<GraphCommit> commits, std::span<const git_oid> parents) {
    std::sort(commits.begin(), commits.end(), [](const GraphCommit& a, const GraphCommit& b) { return id_less(a.id, b.id); });
    constexpr std::int64_t time_limit = std::int64_t{1} << 34;
    for (std::size_t i = 0; i < commits.size(); ++i) {
        if (i > 0 && !id_less(commits[i - 1].id, commits[i].id)) return std::nullopt;
        const GraphCommit& commit = commits[i];
        if (commit.time < 0 || commit.time >= time_limit || commit.parents_at > parents.size() ||
            commit.parent_count > parents.size() - commit.parents_at)
            return std::nullopt;
    }
    if (commits.size() >= parent_none) return std::nullopt;
    // Where each two-byte prefix begins, so that finding a parent touches a line or two of memory
    // rather than every step of a binary search.
    const auto prefix_of = [](const git_oid& id) { return (std::size_t{id.id[0]} << 8) | id.id[1]; };
    std::vector<std::uint32_t> prefix_starts((1 << 16) + 1, 0);
    for (const GraphCommit& commit : commits) ++prefix_starts[prefix_of(commit.id) + 1];
    for (std::size_t b = 1; b < prefix_starts.size(); ++b) prefix_starts[b] += prefix_starts[b - 1];
    const auto position = [&](const git_oid& id) -> std::optional<std::uint32_t> {
        const std::size_t prefix = prefix_of(id);
        for (std::uint32_t at = prefix_starts[prefix]; at < prefix_starts[prefix + 1]; ++at)
            if (git_oid_equal(&commits[at].id, &id)) return at;
        return std::nullopt;
    };
    // Every commit's parents as positions, one commit after another.
    std::vector<std::uint32_t> positions;
    std::vector<std::uint32_t> starts(commits.size() + 1, 0);
    for (std::size_t i = 0; i < commits.size(); ++i) {
        for (std::uint32_t p = 0; p < commits[i].parent_count; ++p) {
            const auto at = position(parents[commits[i].parents_at + p]);
            if (!at) return std::nullopt;
            positions.push_back(*at);
        }
        starts[i + 1] = static_cast<std::uint32_t>(positions.size());
    }
    const auto parents_of = [&](std::uint32_t commit) {
        return std::span<const std::uint32_t>(positions.data() + starts[commit], starts[commit + 1] - starts[commit]);
    };
    const auto levels = topological_levels(commits.size(), parents_of);
    if (!levels) return std::nullopt;

    std::string fanout;
    std::string lookup;
    std::string data;
    std::string edges;
    lookup.reserve(commits.size() * sha1_size);
    data.reserve(commits.size() * commit_data_width);
    std::size_t next = 0;
    for (unsigned first = 0; first < 256; ++first) {
        while (next < commits.size() && commits[next].id.id[0] == first) ++next;
        append_be32(fanout, static_cast<std::uint32_t>(next));
    }
    for (std::size_t i = 0; i < commits.size(); ++i) {
        const GraphCommit& commit = commits[i];
        const std::span<const std::uint32_t> own = parents_of(static_cast<std::uint32_t>(i));
        lookup.append(reinterpret_cast<const char*>(commit.id.id), sha1_size);
        data.append(reinterpret_cast<const char*>(commit.tree.id), sha1_size);
        append_be32(data, own.empty() ? parent_none : own[0]);
        if (own.size() <= 2) {
            append_be32(data, own.size() == 2 ? own[1] : parent_none);
        } else {
            const std::size_t edge = edges.size() / 4;
            if (edge >= extra_edges) return std::nullopt;
            append_be32(data, extra_edges | static_cast<std::uint32_t>(edge));
            for (std::size_t p = 1; p < own.size(); ++p) append_be32(edges, own[p] | (p + 1 == own.size() ? extra_edges : 0));
        }
        const auto time = static_cast<std::uint64_t>(commit.time);
        append_be32(data, ((*levels)[i] << 2) | static_cast<std::uint32_t>(time >> 32));
        append_be32(data, static_cast<std::uint32_t>(time & 0xFFFFFFFF));
    }

    std::vector<Chunk> chunks{{"OIDF", fanout}, {"OIDL", lookup}, {"CDAT", data}};
    if (!edges.empty()) chunks.push_back({"EDGE", edges});
    std::string out;
    out.reserve(header_size + (chunks.size() + 1) * chunk_entry_size + fanout.size() + lookup.size() + data.size() +
                edges.size() + sha1_size);
    out.append("CGPH\x01\x01", 6);
    out += static_cast<char>(chunks.size());
    out += '\0';
    std::uint64_t offset = header_size + (chunks.size() + 1) * chunk_entry_size;
    for (const Chunk& chunk : chunks) {
        out.append(chunk.id);
        append_be64(out, offset);
        offset += chunk.data.size();
    }
    out.append(4, '\0');
    append_be64(out, offset);
    for (const Chunk& chunk : chunks) out.append(chunk.data);
    const auto checksum = sha1_of(out);
    out.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
    return out;
}

std::optional<std::string> with_topological_levels(std::string_view file) {
    const auto chunks = chunk_table(file);
    if (!chunks) return std::nullopt;
    const auto lookup = find_chunk(*chunks, "OIDL");
    const auto data = find_chunk(*chunks, "CDAT");
    if (!lookup || !data || lookup->size() % sha1_size || data->size() != lookup->size() / sha1_size * commit_data_width)
        return std::nullopt;
    const auto parents = parent_positions(*data, find_chunk(*chunks, "EDGE").value_or(std::string_view{}));
    if (!parents) return std::nullopt;
    const auto levels = topological_levels(parents->size(), [&](std::uint32_t commit) {
        return std::span<const std::uint32_t>((*parents)[commit]);
    });
    if (!levels) return std::nullopt;

    std::string out(file);
    const std::size_t data_at = static_cast<std::size_t>(data->data() - file.data());
    for (std::size_t i = 0; i < levels->size(); ++i) {
        const std::size_t at = data_at + i * commit_data_width + sha1_size + 8;
        // The low two bits are the top of the commit time.
        write_be32(out, at, ((*levels)[i] << 2) | (read_be32(out, at) & 3));
    }
    const auto checksum = sha1_of(std::string_view(out).substr(0, out.size() - sha1_size));
    out.replace(out.size() - sha1_size, sha1_size, reinterpret_cast<const char*>(checksum.data()), checksum.size());
    return out;
}

bool is_readable_commit_graph(std::string_view file) {
    const auto chunks = chunk_table(file);
    if (!chunks) return false;
    for (const Chunk& chunk : *chunks)
        if (!is_readable_chunk(chunk.id)) return false;
    return true;
}

bool commit_graph_checksum_matches(std::string_view file) {
    if (!chunk_table(file)) return false;
    const auto checksum = sha1_of(file.substr(0, file.size() - sha1_size));
    return file.substr(file.size() - sha1_size) ==
           std::string_view(reinterpret_cast<const char*>(checksum.data()), checksum.size());
}

bool commit_graph_contains_all(std::string_view file, std::span<const git_oid> ids) {
    const auto chunks = chunk_table(file);
    if (!chunks) return false;
    const auto fanout = find_chunk(*chunks, "OIDF");
    const auto lookup = find_chunk(*chunks, "OIDL");
    if (!fanout || !lookup || fanout->size() != 256 * 4 || lookup->size() % sha1_size) return false;
    const std::size_t count = lookup->size() / sha1_size;
    const auto fanout_at = [&](std::size_t i) -> std::size_t {
        std::size_t value = 0;
        for (std::size_t k = 0; k < 4; ++k) value = (value << 8) | static_cast<unsigned char>((*fanout)[i * 4 + k]);
        return value;
    };
    if (fanout_at(255) != count) return false;
    for (const git_oid& id : ids) {
        const std::string_view wanted(reinterpret_cast<const char*>(id.id), sha1_size);
        const unsigned first = id.id[0];
        std::size_t low = first == 0 ? 0 : fanout_at(first - 1);
        std::size_t high = fanout_at(first);
        if (low > high || high > count) return false;
        bool found = false;
        while (low < high && !found) {
            const std::size_t middle = low + (high - low) / 2;
            const int order = lookup->substr(middle * sha1_size, sha1_size).compare(wanted);
            if (order == 0) found = true;
            else if (order < 0) low = middle + 1;
            else high = middle;
        }
        if (!found) return false;
    }
    return true;
}

std::optional<std::string> read_graph_file(const std::filesystem::path& path, std::uint64_t max_size) {
    // Without blocking, so that a FIFO at the path cannot hold the load; only a regular file of a
    // size a graph can have is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<std::uint64_t>(info.st_size) <= std::min(max_size, max_graph_file_size)) {
        std::string content(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        if (done == content.size()) bytes = std::move(content);
    }
    ::close(fd);
    return bytes;
}

std::optional<std::string> read_graph_file(const std::filesystem::path& path) {
    return read_graph_file(path, max_graph_file_size);
}

namespace {

// Objects in one pack, from its index's fan-out table (version 2, or the original one).
std::uint64_t pack_index_objects(const std::filesystem::path& idx) {
    std::ifstream in(idx, std::ios::binary);
    unsigned char head[8 + 256 * 4] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return 0;
    const bool v2 = head[0] == 0xff && head[1] == 't' && head[2] == 'O' && head[3] == 'c';
    const unsigned char* last = head + (v2 ? 8 : 0) + 255 * 4;
    return (std::uint64_t{last[0]} << 24) | (std::uint64_t{last[1]} << 16) | (std::uint64_t{last[2]} << 8) | last[3];
}

}  // namespace

std::uint64_t commit_graph_size_bound(git_repository* repo) {
    const char* common = git_repository_commondir(repo);
    if (!common) return max_graph_file_size;
    const std::filesystem::path objects = std::filesystem::path(common) / "objects";
    std::error_code error;
    // Commits of another object store count too, and are not counted here.
    if (std::filesystem::exists(objects / "info" / "alternates", error)) return max_graph_file_size;
    std::uint64_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(objects / "pack", error))
        if (entry.path().extension() == ".idx") count += pack_index_objects(entry.path());
    static constexpr char hex[] = "0123456789abcdef";
    for (int folder = 0; folder < 256; ++folder) {
        const char name[] = {hex[folder >> 4], hex[folder & 15], '\0'};
        std::error_code missing;
        for (auto it = std::filesystem::directory_iterator(objects / name, missing);
             !missing && it != std::filesystem::directory_iterator(); it.increment(missing))
            ++count;
    }
    // A graph's header and fan-out, then per commit its id, its data, its generation, its extra
    // parents and a changed-path filter, all with room to spare.
    constexpr std::uint64_t fixed = 64 * 1024;
    constexpr std::uint64_t per_commit = 1024;
    return std::min(max_graph_file_size, fixed + count * per_commit);
}

std::optional<std::string> read_repository_commit_graph(git_repository* repo) {
    const char* common = git_repository_commondir(repo);
    if (!common) return std::nullopt;
    return read_graph_file(std::filesystem::path(common) / "objects" / "info" / "commit-graph",
                           commit_graph_size_bound(repo));
}

void ignore_unreadable_commit_graph(git_repository* repo) {
    const char* common = git_repository_commondir(repo);
    if (!common) return;
    const std::filesystem::path file = std::filesystem::path(common) / "objects" / "info" / "commit-graph";
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
    git_odb* raw_odb = nullptr;
    if (git_repository_odb(&raw_odb, repo) != 0) return;
    const GitHandle<git_odb, git_odb_free> odb(raw_odb);
    git_odb_set_commit_graph(odb.get(), nullptr);
}

bool attach_commit_graph_at(git_repository* repo, const std::filesystem::path& objects_dir) {
    git_commit_graph* graph = nullptr;
    if (git_commit_graph_open(&graph, objects_dir.c_str()) != 0) return false;
    git_odb* raw_odb = nullptr;
    if (git_repository_odb(&raw_odb, repo) != 0) {
        git_commit_graph_free(graph);
        return false;
    }
    const GitHandle<git_odb, git_odb_free> odb(raw_odb);
    // On success the object database owns the graph.
    if (git_odb_set_commit_graph(odb.get(), graph) != 0) {
        git_commit_graph_free(graph);
        return false;
    }
    return true;
}

// libgit2 opens a graph only from an objects folder, so the file goes into a private temporary
// one, which is removed again as soon as libgit2 has read the file.
bool attach_commit_graph_file(git_repository* repo, std::string_view file) {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "tarvel-graph-XXXXXX").string();
    if (error || !mkdtemp(pattern.data())) return false;
    const std::filesystem::path objects(pattern);
    const std::filesystem::path info = objects / "info";
    bool attached = false;
    if (std::filesystem::create_directory(info, error)) {
        std::ofstream out(info / "commit-graph", std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        out.close();
        attached = out && attach_commit_graph_at(repo, objects);
    }
    std::filesystem::remove_all(objects, error);
    return attached;
}

bool attach_reduced_commit_graph(git_repository* repo, std::string_view file) {
    const auto reduced = reduce_commit_graph(file);
    return reduced && attach_commit_graph_file(repo, *reduced);
}

}  // namespace tarvel
