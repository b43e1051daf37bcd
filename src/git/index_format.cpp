/*
 * Reads git's index file as git does, refusing it in git's own words wherever git would, so the
 * caller learns whether libgit2 can take the file as it is. read_index_bytes loads the bytes, and
 * parse_index walks the header, the entries and the extensions over them. check_index_file sorts
 * the file into absent, readable, or rewritten when its checksum is all zeros or it carries a
 * split-index link extension. whole_index_file merges a split index with its shared file and
 * encodes one self-contained version 2 or 3 file with a fresh SHA-1. unreadable_format reports an
 * object format other than sha1 from the repository's config.
 */
#include "git/index_format.hpp"

#include "git/git_handles.hpp"
#include "git/printable_text.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel {

namespace {

// The header holds the signature, the version and the entry count, four bytes each; the trailer is
// a SHA-1 of everything before it.
constexpr std::size_t header_size = 12;
constexpr std::size_t checksum_size = 20;
// Stat data (40 bytes), a SHA-1 id and the flags.
constexpr std::size_t entry_fixed = 62;
// Set in an entry's flags when two more flag bytes follow the fixed part, which versions below 3
// do not allow.
constexpr std::uint16_t extended_flag = 0x4000;
// The low twelve flag bits hold the name length; 0xFFF means the name is at least that long and
// ends at a NUL.
constexpr std::uint16_t name_mask = 0x0FFF;

// Reads four bytes, most significant first, with no bounds check of its own.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint16_t big_endian16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

std::uint64_t big_endian64(std::string_view bytes, std::size_t at) {
    return (std::uint64_t{big_endian(bytes, at)} << 32) | big_endian(bytes, at + 4);
}

void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Two lowercase hex digits per byte, the spelling used in a shared index's file name.
std::string hex(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) text += fmt::format("{:02x}", c);
    return text;
}

// git's "error: ...", after which it dies with "index file corrupt".
std::unexpected<ErrorChain> corrupt(std::string cause) {
    return std::unexpected(ErrorChain::message(std::move(cause)).with_context("index file corrupt"));
}

std::unexpected<ErrorChain> corrupt() { return refusal("index file corrupt"); }

// The file's bytes as git maps them, refused in git's words where git refuses to map them;
// absent when there is no file.
std::expected<std::optional<std::string>, ErrorChain> read_index_bytes(const std::filesystem::path& file) {
    // A missing file is not an error here; any other open failure is. The Closer below closes the
    // descriptor on every return.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return refusal(fmt::format("{}: index file open failed: {}", file.string(), std::strerror(errno)));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return refusal(fmt::format("{}: cannot stat the open index: {}", file.string(), std::strerror(errno)));
    // The size is checked before reading and again after, since the file may be shorter by the
    // time it is read.
    if (static_cast<std::size_t>(info.st_size) < header_size + checksum_size)
        return refusal(fmt::format("{}: index file smaller than expected", file.string()));
    // Mapping a folder fails as below; git names what mmap says.
    if (S_ISDIR(info.st_mode))
        return refusal(fmt::format("{}: unable to map index file: {}", file.string(), std::strerror(ENODEV)));
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
        // An interrupted read is retried; an early end of file stops the loop and the content is
        // cut to what arrived.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return refusal(fmt::format("{}: unable to map index file: {}", file.string(), std::strerror(errno)));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    content.resize(done);
    if (content.size() < header_size + checksum_size)
        return refusal(fmt::format("{}: index file smaller than expected", file.string()));
    return content;
}

// fixed views the on-disk bytes, so the buffer it came from must outlive the entry; name is a copy
// because version 4 names are rebuilt from the previous one.
struct Entry {
    std::string_view fixed;  // stat data, id and flags, as on disk
    std::uint16_t extended = 0;
    std::string name;
    std::uint16_t flags() const { return big_endian16(fixed, entry_fixed - 2); }
    // The stage is held in flag bits 12 and 13: flags 0x2005 give stage 2 and a name length of 5.
    int stage() const { return (flags() >> 12) & 3; }
};

struct Extension {
    std::string_view signature;
    std::string_view data;
};

// All views point into the bytes that parse_index was given.
struct ParsedIndex {
    std::uint32_t version = 2;
    std::vector<Entry> entries;  // filled only when asked for
    std::vector<Extension> extensions;
    std::string_view checksum;
};

// git's offset varint, as in its v4 name compression.
std::optional<std::size_t> varint(std::string_view bytes, std::size_t& at, std::size_t end) {
    if (at >= end) return std::nullopt;
    auto c = static_cast<unsigned char>(bytes[at++]);
    std::size_t value = c & 127;
    while ((c & 128) != 0) {
        if (at >= end || value > (SIZE_MAX >> 8)) return std::nullopt;
        value += 1;
        c = static_cast<unsigned char>(bytes[at++]);
        value = (value << 7) + (c & 127);
    }
    return value;
}

// Reads the entries from `at` up to `end`, moving `at` past them; keeps them when `keep` is given.
std::expected<void, ErrorChain> read_entries(std::string_view bytes, std::size_t& at, std::size_t end,
                                             std::uint32_t version, std::uint32_t count, std::vector<Entry>* keep) {
    std::string previous;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + entry_fixed > end) return corrupt();
        Entry entry{bytes.substr(at, entry_fixed), 0, {}};
        const std::uint16_t flags = entry.flags();
        std::size_t name = at + entry_fixed;
        if ((flags & extended_flag) != 0) {
            if (version < 3 || name + 2 > end) return corrupt();
            entry.extended = big_endian16(bytes, name);
            name += 2;
        }
        // Version 4 stores a name as a count of bytes to drop from the end of the previous name,
        // plus a NUL-terminated suffix: after src/a.c, a strip of 3 and the suffix b.h give
        // src/b.h. These entries have no padding.
        if (version == 4) {
            auto strip = varint(bytes, name, end);
            const void* nul = name < end ? std::memchr(bytes.data() + name, '\0', end - name) : nullptr;
            if (!strip || nul == nullptr || *strip > previous.size())
                return corrupt(fmt::format("malformed name field in the index, near path '{}'", printable_text(previous)));
            const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
            previous.resize(previous.size() - *strip);
            previous.append(bytes.substr(name, stop - name));
            at = stop + 1;
            if (keep) entry.name = previous;
        } else {
            std::size_t length = flags & name_mask;
            if (length == name_mask) {
                const void* nul = name < end ? std::memchr(bytes.data() + name, '\0', end - name) : nullptr;
                if (nul == nullptr) return corrupt();
                length = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) - name;
            }
            // Padded with one to eight NULs to a multiple of eight.
            const std::size_t next = at + ((name - at + length + 8) & ~std::size_t{7});
            if (next > end) return corrupt();
            if (keep) entry.name.assign(bytes.substr(name, length));
            at = next;
        }
        if (keep) keep->push_back(std::move(entry));
    }
    return {};
}

// git reads every extension but a sparse index's and one it does not know that is not optional.
std::expected<void, ErrorChain> check_extension(std::string_view signature) {
    // link, the split-index extension, is lower case but is handled by the callers, so it passes.
    if (signature == "sdir")
        return refusal("the index is a sparse index (extension sdir), which Tarvel cannot read; turn it off with "
                       "\"git sparse-checkout reapply --no-sparse-index\"");
    // git's rule: an extension whose signature starts with a capital letter may be ignored.
    if (signature != "link" && (signature[0] < 'A' || signature[0] > 'Z'))
        return corrupt(fmt::format("index uses {} extension, which we do not understand", printable_text(signature)));
    return {};
}

std::expected<ParsedIndex, ErrorChain> parse_index(std::string_view bytes, bool keep_entries) {
    // Every caller passes bytes from read_index_bytes, which are at least 32 long, so the first
    // four bytes can be copied.
    if (bytes.substr(0, 4) != "DIRC") {
        // git prints the signature as the machine holds it.
        std::uint32_t raw = 0;
        std::memcpy(&raw, bytes.data(), sizeof raw);
        return corrupt(fmt::format("bad signature 0x{:08x}", raw));
    }
    ParsedIndex parsed;
    // The version is at bytes 4 to 7 and the entry count at 8 to 11; entries are kept only for
    // whole_index_file.
    parsed.version = big_endian(bytes, 4);
    if (parsed.version < 2 || parsed.version > 4) return corrupt(fmt::format("bad index version {}", parsed.version));
    const std::size_t end = bytes.size() - checksum_size;
    std::size_t at = header_size;
    if (auto read = read_entries(bytes, at, end, parsed.version, big_endian(bytes, 8),
                                 keep_entries ? &parsed.entries : nullptr);
        !read)
        return std::unexpected(std::move(read.error()));
    // Each extension is a four-byte signature, a four-byte size and its data; walking stops when
    // fewer than eight bytes remain before the checksum.
    while (at + 8 <= end) {
        const std::string_view signature = bytes.substr(at, 4);
        const std::size_t size = big_endian(bytes, at + 4);
        // Compared as a subtraction so that a huge size cannot wrap the sum.
        if (size > end - at - 8) return corrupt();
        if (auto known = check_extension(signature); !known) return std::unexpected(std::move(known.error()));
        parsed.extensions.push_back({signature, bytes.substr(at + 8, size)});
        at += 8 + size;
    }
    parsed.checksum = bytes.substr(end);
    return parsed;
}

const Extension* find_extension(const ParsedIndex& parsed, std::string_view signature) {
    for (const Extension& extension : parsed.extensions)
        if (extension.signature == signature) return &extension;
    return nullptr;
}

bool all_zero(std::string_view bytes) { return bytes.find_first_not_of('\0') == std::string_view::npos; }

// The positions set in one EWAH bitmap of the link extension, moving `data` past it.
std::expected<std::vector<std::size_t>, ErrorChain> read_bitmap(std::string_view& data, std::string_view which,
                                                                 std::size_t limit) {
    const auto broken = [&] { return corrupt(fmt::format("corrupt {} bitmap in link extension", which)); };
    // A bitmap is a four-byte bit count, a four-byte word count, the 64-bit words and four
    // trailing bytes; only the word count is used.
    if (data.size() < 8) return broken();
    const std::size_t words = big_endian(data, 4);
    // Checks that the words and the four trailing bytes fit, dividing first so that a large count
    // cannot overflow the product.
    if ((data.size() - 8) / 8 < words || data.size() - 8 - words * 8 < 4) return broken();
    std::vector<std::size_t> positions;
    std::size_t position = 0;
    // Each run word gives a run of equal bits, then the number of literal words after it.
    for (std::size_t pointer = 0; pointer < words;) {
        const std::uint64_t word = big_endian64(data, 8 + pointer * 8);
        // A run word keeps its run bit in bit 0, the run length in 64-bit words in bits 1 to 32,
        // and the count of literal words in bits 33 to 63. For example, 0x0000000200000005 sets
        // positions 0 to 127 and is followed by one literal word.
        const std::uint64_t run = ((word >> 1) & 0xFFFFFFFFu) * 64;
        if ((word & 1) != 0) {
            // Any position past the base index is refused by the caller, so the first one is enough.
            for (std::uint64_t k = 0; k < run; ++k, ++position) {
                positions.push_back(position);
                // Stops after the first position at or past limit, so a run of billions of set
                // bits does not fill memory.
                if (position >= limit) break;
            }
            if (position >= limit) break;
        } else {
            position += run;
        }
        ++pointer;
        for (std::uint64_t k = 0, literals = word >> 33; k < literals && pointer < words; ++k, ++pointer) {
            const std::uint64_t literal = big_endian64(data, 8 + pointer * 8);
            // Literal bits are read least significant first, one position each.
            for (int bit = 0; bit < 64; ++bit, ++position)
                if (((literal >> bit) & 1) != 0) positions.push_back(position);
        }
    }
    // Skips the header, the words and the four trailing bytes.
    data.remove_prefix(12 + words * 8);
    return positions;
}

// Entries of the split file replace, in order, the shared entries its replace bitmap names (with
// their names), the delete bitmap removes shared entries, and the rest are added, as git merges them.
std::expected<std::vector<Entry>, ErrorChain> merge_split_index(std::vector<Entry> base, std::vector<Entry> split,
                                                                std::string_view link) {
    std::vector<std::size_t> deleted;
    std::vector<std::size_t> replaced;
    if (!link.empty()) {
        // The link data after the shared id is the delete bitmap, then the replace bitmap, with
        // nothing after them.
        auto read_deleted = read_bitmap(link, "delete", base.size());
        if (!read_deleted) return std::unexpected(std::move(read_deleted.error()));
        auto read_replaced = read_bitmap(link, "replace", base.size());
        if (!read_replaced) return std::unexpected(std::move(read_replaced.error()));
        if (!link.empty()) return corrupt("garbage at the end of link extension");
        deleted = std::move(*read_deleted);
        replaced = std::move(*read_replaced);
    }
    std::size_t replacements = 0;
    // Replacement entries are used in order: a replace bitmap of {2, 5} puts split[0] at base[2]
    // and split[1] at base[5]. Each keeps the base entry's name, since its own name must be empty.
    for (std::size_t position : replaced) {
        if (position >= base.size())
            return refusal(
                fmt::format("position for replacement {} exceeds base index size {}", position, base.size()));
        if (replacements >= split.size())
            return refusal(fmt::format("too many replacements ({} vs {})", replacements, split.size()));
        Entry& source = split[replacements++];
        if (!source.name.empty())
            return refusal(
                fmt::format("corrupt link extension, entry {} should have zero length name", position));
        source.name = std::move(base[position].name);
        base[position] = std::move(source);
    }
    // Deletion marks apply to positions after the replacements, so a position that is in both
    // bitmaps is removed.
    std::vector<bool> removed(base.size(), false);
    for (std::size_t position : deleted) {
        if (position >= base.size())
            return refusal(fmt::format("position for delete {} exceeds base index size {}", position, base.size()));
        removed[position] = true;
    }
    // Keyed by name and stage, the map sorts the result the way git sorts its entries, and lets a
    // later entry with the same key replace an earlier one.
    std::map<std::pair<std::string, int>, Entry> merged;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (removed[i]) continue;
        auto key = std::pair(base[i].name, base[i].stage());
        merged.insert_or_assign(std::move(key), std::move(base[i]));
    }
    // Entries past the replacements are new paths, so each must have a name.
    for (std::size_t i = replacements; i < split.size(); ++i) {
        Entry& added = split[i];
        if (added.name.empty())
            return refusal(fmt::format("corrupt link extension, entry {} should have non-zero length name", i));
        // A merged entry replaces every conflict entry of its path.
        if (added.stage() == 0)
            for (int stage = 1; stage <= 3; ++stage) merged.erase(std::pair(added.name, stage));
        auto key = std::pair(added.name, added.stage());
        merged.insert_or_assign(std::move(key), std::move(added));
    }
    std::vector<Entry> entries;
    entries.reserve(merged.size());
    for (auto& [key, entry] : merged) entries.push_back(std::move(entry));
    return entries;
}

// Names are written in full, so version 4 never comes out; version 3 is used only when some entry
// needs the extra flag bytes.
std::string encode_whole_index(const std::vector<Entry>& entries, const ParsedIndex& parsed) {
    bool extended = false;
    for (const Entry& entry : entries) extended = extended || (entry.flags() & extended_flag) != 0;
    std::string out = "DIRC";
    put32(out, extended ? 3 : 2);
    put32(out, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& entry : entries) {
        const std::size_t start = out.size();
        // The stat data and id are copied unchanged; the flags are rebuilt with the name's real
        // length, capped at 0xFFF.
        out.append(entry.fixed.substr(0, entry_fixed - 2));
        const std::uint16_t length = static_cast<std::uint16_t>(std::min<std::size_t>(entry.name.size(), name_mask));
        put16(out, static_cast<std::uint16_t>((entry.flags() & ~name_mask) | length));
        if ((entry.flags() & extended_flag) != 0) put16(out, entry.extended);
        out.append(entry.name);
        const std::size_t written = out.size() - start;
        // Pads to a multiple of eight with one to eight NULs, as read_entries expects.
        out.append(((written + 8) & ~std::size_t{7}) - written, '\0');
    }
    // Only these extensions are read by libgit2; the others are git's caches, rebuilt by git.
    for (const Extension& extension : parsed.extensions) {
        if (extension.signature != "TREE" && extension.signature != "REUC" && extension.signature != "NAME") continue;
        out.append(extension.signature);
        put32(out, static_cast<std::uint32_t>(extension.data.size()));
        out.append(extension.data);
    }
    std::array<unsigned char, checksum_size> checksum{};
    // The checksum covers every byte before it, as git checks on reading.
    SHA1(reinterpret_cast<const unsigned char*>(out.data()), out.size(), checksum.data());
    out.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
    return out;
}

}  // namespace

std::expected<IndexShape, ErrorChain> check_index_file(const std::filesystem::path& index_file) {
    auto bytes = read_index_bytes(index_file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return IndexShape::absent;
    auto parsed = parse_index(**bytes, false);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // An all-zero checksum or a link extension calls for the rewritten copy that whole_index_file
    // builds.
    if (all_zero(parsed->checksum) || find_extension(*parsed, "link")) return IndexShape::rewritten;
    return IndexShape::readable;
}

std::expected<std::optional<WholeIndex>, ErrorChain> whole_index_file(const std::filesystem::path& index_file) {
    auto bytes = read_index_bytes(index_file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return std::nullopt;
    auto parsed = parse_index(**bytes, true);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // These entries view **bytes, which lives until the return.
    std::vector<Entry> entries = std::move(parsed->entries);
    // Kept alive while the merged entries point into it.
    std::optional<std::string> shared_bytes;
    if (const Extension* link = find_extension(*parsed, "link")) {
        if (link->data.size() < checksum_size) return corrupt("corrupt link extension (too short)");
        // The link data opens with the shared index's id; an all-zero id means there is no shared
        // file, and the entries stand alone.
        const std::string_view shared_id = link->data.substr(0, checksum_size);
        if (!all_zero(shared_id)) {
            const std::filesystem::path shared = index_file.parent_path() / ("sharedindex." + hex(shared_id));
            auto read = read_index_bytes(shared);
            if (!read) return std::unexpected(std::move(read.error()));
            if (!*read)
                return refusal(fmt::format("{}: index file open failed: {}", shared.string(), std::strerror(ENOENT)));
            shared_bytes = std::move(**read);
            auto base = parse_index(*shared_bytes, true);
            if (!base) return std::unexpected(std::move(base.error()));
            // The shared file's own trailing checksum must equal the id it was named by.
            if (base->checksum != shared_id)
                return refusal(fmt::format("broken index, expect {} in {}, got {}", hex(shared_id), shared.string(),
                                           hex(base->checksum)));
            auto merged = merge_split_index(std::move(base->entries), std::move(entries),
                                            link->data.substr(checksum_size));
            if (!merged) return std::unexpected(std::move(merged.error()));
            entries = std::move(*merged);
        }
    }
    // The returned version is that of the file given, not of the shared one.
    return WholeIndex{encode_whole_index(entries, *parsed), parsed->version};
}

std::optional<std::string> unreadable_format(const std::filesystem::path& git_dir) {
    git_config* raw = nullptr;
    // Only the repository's own config file is read. Nothing is reported if it cannot be opened,
    // if it has no extensions.objectformat, or if that setting names sha1.
    if (git_config_open_ondisk(&raw, (git_dir / "config").c_str()) != 0) return std::nullopt;
    const ConfigHandle config(raw);
    GitBuf format;
    if (git_config_get_string_buf(&format.buf, config.get(), "extensions.objectformat") != 0 ||
        std::string_view(format.buf.ptr) == "sha1")
        return std::nullopt;
    const std::string_view name(format.buf.ptr);
    return fmt::format("the repository uses {} object names (extensions.objectFormat), which Tarvel cannot read",
                       name == "sha256" ? "SHA-256" : printable_text(name));
}

}  // namespace tarvel
