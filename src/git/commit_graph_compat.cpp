#include "git/commit_graph_compat.hpp"

#include "git/git_handles.hpp"

#include <git2/sys/commit_graph.h>
#include <openssl/sha.h>

#include <unistd.h>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace tarvel {

namespace {

constexpr std::size_t header_size = 8;
constexpr std::size_t chunk_entry_size = 12;
constexpr std::size_t sha1_size = 20;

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

}  // namespace

std::optional<std::string> reduce_commit_graph(std::string_view file) {
    if (file.size() < header_size + chunk_entry_size + sha1_size) return std::nullopt;
    if (file.substr(0, 4) != "CGPH" || file[4] != 1 || file[5] != 1) return std::nullopt;
    const std::size_t chunk_count = static_cast<unsigned char>(file[6]);
    if (file[7] != 0) return std::nullopt;  // part of a chain of graphs
    const std::size_t table_end = header_size + (chunk_count + 1) * chunk_entry_size;
    const std::size_t data_end = file.size() - sha1_size;
    if (chunk_count == 0 || table_end > data_end) return std::nullopt;

    std::vector<Chunk> kept;
    bool dropped = false;
    for (std::size_t i = 0; i < chunk_count; ++i) {
        const std::size_t entry = header_size + i * chunk_entry_size;
        const std::uint64_t begin = read_be64(file, entry + 4);
        const std::uint64_t end = read_be64(file, entry + chunk_entry_size + 4);
        if (begin < table_end || begin > end || end > data_end) return std::nullopt;
        const std::string_view id = file.substr(entry, 4);
        if (is_readable_chunk(id)) kept.push_back({id, file.substr(begin, end - begin)});
        else dropped = true;
    }
    if (!dropped || kept.empty()) return std::nullopt;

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
    std::array<unsigned char, sha1_size> checksum{};
    SHA1(reinterpret_cast<const unsigned char*>(out.data()), out.size(), checksum.data());
    out.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
    return out;
}

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

// libgit2 opens a graph only from an objects folder, so the reduced copy goes into a private
// temporary one, which is removed again as soon as libgit2 has mapped the file.
git_commit_graph* open_reduced_graph(const std::string& reduced) {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "tarvel-graph-XXXXXX").string();
    if (error || !mkdtemp(pattern.data())) return nullptr;
    const std::filesystem::path objects(pattern);
    const std::filesystem::path info = objects / "info";
    git_commit_graph* graph = nullptr;
    if (std::filesystem::create_directory(info, error)) {
        std::ofstream out(info / "commit-graph", std::ios::binary | std::ios::trunc);
        out.write(reduced.data(), static_cast<std::streamsize>(reduced.size()));
        out.close();
        if (out && git_commit_graph_open(&graph, objects.c_str()) != 0) graph = nullptr;
    }
    std::filesystem::remove_all(objects, error);
    return graph;
}

}  // namespace

void attach_commit_graph(git_repository* repo) {
    const char* common = git_repository_commondir(repo);
    if (!common) return;
    const auto file = read_file(std::filesystem::path(common) / "objects" / "info" / "commit-graph");
    if (!file) return;
    const auto reduced = reduce_commit_graph(*file);
    if (!reduced) return;
    git_commit_graph* graph = open_reduced_graph(*reduced);
    if (!graph) return;
    git_odb* raw_odb = nullptr;
    if (git_repository_odb(&raw_odb, repo) != 0) {
        git_commit_graph_free(graph);
        return;
    }
    const GitHandle<git_odb, git_odb_free> odb(raw_odb);
    // On success the object database owns the graph.
    if (git_odb_set_commit_graph(odb.get(), graph) != 0) git_commit_graph_free(graph);
}

}  // namespace tarvel
