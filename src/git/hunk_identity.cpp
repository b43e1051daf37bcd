#include "git/hunk_identity.hpp"

#include <algorithm>
#include <string_view>

namespace tarvel {

namespace {

constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ULL;

void hash_bytes(std::uint64_t& hash, std::string_view bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
}

void hash_line(std::uint64_t& hash, const DiffLine& line) {
    const char kind = static_cast<char>(line.kind);
    const std::uint64_t size = line.text.size();
    hash_bytes(hash, std::string_view(&kind, 1));
    hash_bytes(hash, std::string_view(reinterpret_cast<const char*>(&size), sizeof size));
    hash_bytes(hash, line.text);
}

}  // namespace

std::optional<HunkIdentity> hunk_identity(const FileDiff& file, std::uint64_t hunk) {
    if (hunk >= file.hunks.size()) return std::nullopt;
    const DiffHunk& header = file.hunks[hunk];
    HunkIdentity identity{header.old_start, 0, header.new_start, 0, fnv_offset};
    const std::uint64_t end = std::min<std::uint64_t>(header.end_line, file.lines.size());
    for (std::uint64_t i = header.first_line + 1; i < end; ++i) {
        const DiffLine& line = file.lines[i];
        if (line.old_line) ++identity.old_count;
        if (line.new_line) ++identity.new_count;
        hash_line(identity.lines_hash, line);
    }
    // The shown text has invalid UTF-8 replaced; the raw bytes tell such lines apart.
    hash_bytes(identity.lines_hash,
               std::string_view(reinterpret_cast<const char*>(&header.raw_hash), sizeof header.raw_hash));
    return identity;
}

std::uint64_t file_identity(const FileDiff& file) {
    std::uint64_t hash = fnv_offset;
    const char flags[] = {static_cast<char>(file.is_new), static_cast<char>(file.is_deleted),
                          static_cast<char>(file.is_binary)};
    hash_bytes(hash, std::string_view(flags, sizeof flags));
    for (const DiffLine& line : file.lines) hash_line(hash, line);
    for (const DiffHunk& hunk : file.hunks)
        hash_bytes(hash, std::string_view(reinterpret_cast<const char*>(&hunk.raw_hash), sizeof hunk.raw_hash));
    // A file shown without its text changes nothing above when it changes.
    if (file.unread_stamp)
        hash_bytes(hash,
                   std::string_view(reinterpret_cast<const char*>(&*file.unread_stamp), sizeof *file.unread_stamp));
    return hash;
}

}  // namespace tarvel
