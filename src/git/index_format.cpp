#include "git/index_format.hpp"

#include "git/git_handles.hpp"
#include "git/printable_text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace tarvel {

namespace {

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint16_t big_endian16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    std::string content(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) return std::nullopt;
    return content;
}

bool config_flag(const std::filesystem::path& file, const char* name) {
    git_config* raw = nullptr;
    if (git_config_open_ondisk(&raw, file.c_str()) != 0) return false;
    const ConfigHandle config(raw);
    int value = 0;
    return git_config_get_bool(&value, config.get(), name) == 0 && value != 0;
}

bool has_shared_index(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with("sharedindex.")) return true;
    return false;
}

// Reading the whole index at every open costs too much in a large repository; git writes these
// layouts only with index.sparse set or beside a shared index file, so only then is it read.
bool may_have_unreadable_extension(const std::filesystem::path& git_dir, const std::filesystem::path& index_file) {
    return config_flag(git_dir / "config", "index.sparse") || config_flag(git_dir / "config.worktree", "index.sparse") ||
           has_shared_index(index_file.parent_path()) || has_shared_index(git_dir);
}

// The offset past one entry at `at`, or absent when the entry runs past `end`.
std::optional<std::size_t> skip_entry(std::string_view bytes, std::size_t at, std::size_t end, std::uint32_t version) {
    constexpr std::size_t fixed = 62;  // stat data, a SHA-1 id and the flags
    if (at + fixed > end) return std::nullopt;
    const std::uint16_t flags = big_endian16(bytes, at + fixed - 2);
    std::size_t name = at + fixed;
    if (version >= 3 && (flags & 0x4000) != 0) name += 2;
    if (version == 4) {
        // A varint of the bytes taken from the previous name, then the rest of the name and a NUL.
        while (name < end && (static_cast<unsigned char>(bytes[name]) & 0x80) != 0) ++name;
        ++name;
        const void* nul = name < end ? std::memchr(bytes.data() + name, '\0', end - name) : nullptr;
        if (nul == nullptr) return std::nullopt;
        return static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) + 1;
    }
    std::size_t length = flags & 0x0FFF;
    if (length == 0x0FFF) {
        const void* nul = name < end ? std::memchr(bytes.data() + name, '\0', end - name) : nullptr;
        if (nul == nullptr) return std::nullopt;
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) - name;
    }
    // Padded with one to eight NULs to a multiple of eight.
    const std::size_t next = at + ((name - at + length + 8) & ~std::size_t{7});
    if (next > end) return std::nullopt;
    return next;
}

}  // namespace

std::optional<std::vector<std::string>> index_extensions(const std::filesystem::path& index_file) {
    const auto content = read_whole(index_file);
    if (!content) return std::nullopt;
    const std::string_view bytes(*content);
    constexpr std::size_t checksum = 20;
    if (bytes.size() < 12 + checksum || bytes.substr(0, 4) != "DIRC") return std::nullopt;
    const std::uint32_t version = big_endian(bytes, 4);
    if (version < 2 || version > 4) return std::nullopt;
    const std::size_t end = bytes.size() - checksum;
    std::size_t at = 12;
    for (std::uint32_t i = 0, count = big_endian(bytes, 8); i < count; ++i) {
        auto next = skip_entry(bytes, at, end, version);
        if (!next) return std::nullopt;
        at = *next;
    }
    std::vector<std::string> signatures;
    while (at + 8 <= end) {
        signatures.emplace_back(bytes.substr(at, 4));
        const std::size_t size = big_endian(bytes, at + 4);
        if (size > end - at - 8) return std::nullopt;
        at += 8 + size;
    }
    return signatures;
}

std::optional<std::string> unreadable_format(const std::filesystem::path& git_dir,
                                             const std::filesystem::path& index_file) {
    // libgit2 cannot open such a repository at all; the caller asks after a failed open.
    git_config* raw = nullptr;
    if (git_config_open_ondisk(&raw, (git_dir / "config").c_str()) == 0) {
        const ConfigHandle config(raw);
        GitBuf format;
        if (git_config_get_string_buf(&format.buf, config.get(), "extensions.objectformat") == 0 &&
            std::string_view(format.buf.ptr) != "sha1")
        {
            const std::string_view name(format.buf.ptr);
            return fmt::format("the repository uses {} object names (extensions.objectFormat), which Tarvel cannot read",
                               name == "sha256" ? "SHA-256" : printable_text(name));
        }
    }
    if (!may_have_unreadable_extension(git_dir, index_file)) return std::nullopt;
    const auto extensions = index_extensions(index_file);
    if (!extensions) return std::nullopt;
    for (const std::string& signature : *extensions) {
        if (signature == "sdir")
            return "the index is a sparse index (extension sdir), which Tarvel cannot read; turn it off with "
                   "\"git sparse-checkout reapply --no-sparse-index\"";
        if (signature == "link")
            return "the index is split (extension link), which Tarvel cannot read; turn it off with "
                   "\"git config core.splitIndex false && git update-index --no-split-index\"";
        // git's rule: an extension whose signature starts with a capital letter may be ignored.
        if (!signature.empty() && (signature[0] < 'A' || signature[0] > 'Z'))
            return fmt::format("the index has the extension {}, which Tarvel cannot read", printable_text(signature));
    }
    return std::nullopt;
}

}  // namespace tarvel
