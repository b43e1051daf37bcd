#include "git/commit_prefetch.hpp"

#include "git/commit_graph_compat.hpp"
#include "git/git_handles.hpp"

#include <git2/sys/odb_backend.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvel {

namespace {

constexpr std::size_t oid_size = 20;
constexpr std::size_t pack_trailer_size = 20;
// Object types in a pack entry header.
constexpr int commit_type = 1;
constexpr int tag_type = 4;
constexpr int ofs_delta_type = 6;
// Larger commits are left to libgit2; no real commit message comes near this.
constexpr std::uint64_t max_commit_size = 1 << 20;
// A delta's instructions are never much larger than what they make.
constexpr std::uint64_t max_delta_size = max_commit_size + (64 << 10);
// The pack is read in slices of this size (and a margin), one thread a slice.
constexpr std::size_t slice_size = 256 << 10;
constexpr std::size_t slice_margin = 16 << 10;

std::uint32_t read_be32(const unsigned char* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

bool read_hex_id(std::string_view text, std::size_t at, git_oid& id) {
    return at + GIT_OID_HEXSZ <= text.size() && git_oid_fromstrn(&id, text.data() + at, GIT_OID_HEXSZ) == 0;
}

// What a commit-graph needs of the commit `text`: its tree, its parents (given to `add_parent`) and
// the committer's time, read as libgit2's walk reads it. False for anything not laid out as git
// writes commits (such a history is then walked from its objects).
template <typename AddParent>
bool read_graph_facts(std::string_view text, GraphCommit& commit, AddParent&& add_parent) {
    constexpr std::string_view tree = "tree ";
    constexpr std::string_view parent = "parent ";
    if (!text.starts_with(tree) || !read_hex_id(text, tree.size(), commit.tree) ||
        text.size() <= tree.size() + GIT_OID_HEXSZ || text[tree.size() + GIT_OID_HEXSZ] != '\n')
        return false;
    std::size_t at = tree.size() + GIT_OID_HEXSZ + 1;
    commit.parent_count = 0;
    while (text.substr(at).starts_with(parent)) {
        git_oid id;
        if (!read_hex_id(text, at + parent.size(), id) || at + parent.size() + GIT_OID_HEXSZ >= text.size() ||
            text[at + parent.size() + GIT_OID_HEXSZ] != '\n' || !add_parent(id))
            return false;
        ++commit.parent_count;
        at += parent.size() + GIT_OID_HEXSZ + 1;
    }
    // libgit2 takes the line after the parents for the author's and the next for the committer's.
    if (!text.substr(at).starts_with("author ")) return false;
    const std::size_t author_end = text.find('\n', at);
    if (author_end == std::string_view::npos || !text.substr(author_end + 1).starts_with("committer ")) return false;
    const std::size_t committer_end = text.find('\n', author_end + 1);
    if (committer_end == std::string_view::npos) return false;
    // From the line's end: the zone's digits and sign, then the time's digits.
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t end = committer_end;
    while (end > author_end && text[end - 1] == ' ') --end;
    while (end > author_end && is_digit(text[end - 1])) --end;
    if (end > author_end && (text[end - 1] == '+' || text[end - 1] == '-')) {
        --end;
        while (end > author_end && text[end - 1] == ' ') --end;
    }
    std::size_t begin = end;
    while (begin > author_end && is_digit(text[begin - 1])) --begin;
    if (begin == end || begin <= author_end + 1 || text[begin - 1] != ' ' || end - begin > 12) return false;
    commit.time = 0;
    for (std::size_t i = begin; i < end; ++i) commit.time = commit.time * 10 + (text[i] - '0');
    return true;
}

// Reads at given offsets of one file; several threads can read at once.
class ReadableFile {
public:
    static std::optional<ReadableFile> open(const std::filesystem::path& path) {
        ReadableFile file;
        file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (file.fd_ < 0 || ::fstat(file.fd_, &info) != 0) return std::nullopt;
        file.size_ = static_cast<std::size_t>(info.st_size);
        return file;
    }
    ReadableFile(ReadableFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    ReadableFile& operator=(ReadableFile&&) = delete;
    ~ReadableFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::size_t size() const { return size_; }
    bool read_at(std::size_t at, unsigned char* out, std::size_t length) const {
        while (length > 0) {
            const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(at));
            if (got <= 0) return false;
            out += got;
            at += static_cast<std::size_t>(got);
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    ReadableFile() = default;
    int fd_ = -1;
    std::size_t size_ = 0;
};

// Memory mapped on its own, so that dropping it gives it back to the system at once: freed heap
// memory would stay with the process (in the arenas of the threads that freed it, or below what
// the main heap still holds).
class MappedBlock {
public:
    MappedBlock() = default;
    static std::optional<MappedBlock> map(std::size_t size) {
        void* data = ::mmap(nullptr, std::max<std::size_t>(size, 1), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) return std::nullopt;
        MappedBlock block;
        block.data_ = static_cast<char*>(data);
        block.size_ = std::max<std::size_t>(size, 1);
        return block;
    }
    MappedBlock(MappedBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedBlock& operator=(MappedBlock&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~MappedBlock() {
        if (data_) ::munmap(data_, size_);
    }
    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// A table in a mapping of its own; only the pages it has filled are resident.
template <typename T>
class MappedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    MappedArray() = default;
    static std::optional<MappedArray> map(std::size_t capacity) {
        auto block = MappedBlock::map(capacity * sizeof(T));
        if (!block) return std::nullopt;
        MappedArray array;
        array.block_ = std::move(*block);
        array.capacity_ = capacity;
        return array;
    }
    T* begin() const { return reinterpret_cast<T*>(block_.data()); }
    T* end() const { return begin() + size_; }
    T& operator[](std::size_t at) const { return begin()[at]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Entries past the last one filled read as zero.
    void resize(std::size_t size) { size_ = std::min(size, capacity_); }
    void push_back(const T& value) {
        if (size_ < capacity_) begin()[size_++] = value;
    }

private:
    MappedBlock block_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// The offsets of a pack's objects, read from its index (version 2) without mapping it.
std::optional<MappedArray<std::uint32_t>> read_pack_offsets(const std::filesystem::path& path) {
    constexpr std::size_t fanout_at = 8;
    constexpr std::size_t names_at = fanout_at + 256 * 4;
    auto file = ReadableFile::open(path);
    unsigned char header[names_at];
    if (!file || !file->read_at(0, header, sizeof header) || std::memcmp(header, "\377tOc\0\0\0\2", 8) != 0)
        return std::nullopt;
    const std::size_t count = read_be32(header + fanout_at + 255 * 4);
    const std::size_t offsets_at = names_at + count * (oid_size + 4);
    const std::size_t large_at = offsets_at + count * 4;
    if (large_at + 2 * oid_size > file->size()) return std::nullopt;
    auto offsets = MappedArray<std::uint32_t>::map(count);
    if (!offsets) return std::nullopt;
    offsets->resize(count);
    if (!file->read_at(offsets_at, reinterpret_cast<unsigned char*>(offsets->begin()), count * 4)) return std::nullopt;
    // Offsets of 2 GiB and more stand in a second table; packs with any are left to libgit2.
    for (std::uint32_t& offset : *offsets) {
        offset = read_be32(reinterpret_cast<const unsigned char*>(&offset));
        if (offset & 0x80000000u) return std::nullopt;
    }
    return offsets;
}

// Room for commits, one after another, in a few mapped blocks.
class CommitSpace {
public:
    // Room for `size` bytes; kept only once `keep` is called.
    char* room(std::size_t size) {
        if (blocks_.empty() || blocks_.back().size() - used_ < size) {
            auto block = MappedBlock::map(std::max(block_size, size));
            if (!block) return nullptr;
            blocks_.push_back(std::move(*block));
            used_ = 0;
        }
        return blocks_.back().data() + used_;
    }
    void keep(std::size_t size) { used_ += size; }

    void take_blocks_of(CommitSpace& other) {
        std::move(other.blocks_.begin(), other.blocks_.end(), std::back_inserter(blocks_));
        other.blocks_.clear();
    }

private:
    static constexpr std::size_t block_size = 1 << 20;
    std::vector<MappedBlock> blocks_;
    std::size_t used_ = 0;
};

struct StoredObject {
    const char* data;
    git_oid id;
    std::uint32_t size : 24;
    std::uint32_t type : 8;  // commit_type or tag_type
};

// What one thread read: the objects kept whole and the blocks that hold them, and where only
// their graph is kept, the commits' graph facts.
struct ThreadFinds {
    bool graph_only = false;
    CommitSpace space;
    MappedArray<StoredObject> commits;  // room for every object of the packs
    MappedArray<GraphCommit> graph;     // the same, where only the graph is kept
    MappedArray<git_oid> parents;       // of `graph`, as many as there are objects at most
    // Where the commits stored whole and the deltas stored against a base at an offset lie, as
    // pack number << 32 | offset, and for the deltas their base's.
    MappedArray<std::uint64_t> whole_commits;
    struct Delta {
        std::uint64_t at;
        std::uint64_t base;
    };
    MappedArray<Delta> deltas;
};

// Applies the delta `delta` (git's copy and insert instructions) to `base` into `out`, which has
// room for the size the delta gives; false for any delta that does not fit them exactly.
bool apply_delta(std::span<const unsigned char> base, std::span<const unsigned char> delta, std::span<unsigned char> out) {
    std::size_t at = 0;
    const auto varint = [&](std::uint64_t& value) {
        value = 0;
        for (int shift = 0; at < delta.size() && shift < 64; shift += 7) {
            const unsigned char byte = delta[at++];
            value |= std::uint64_t{byte & 0x7fu} << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    };
    std::uint64_t base_size = 0;
    std::uint64_t result_size = 0;
    if (!varint(base_size) || !varint(result_size) || base_size != base.size() || result_size != out.size()) return false;
    std::size_t written = 0;
    while (at < delta.size()) {
        const unsigned char command = delta[at++];
        if (command & 0x80) {
            std::size_t offset = 0;
            std::size_t length = 0;
            for (int i = 0; i < 4; ++i)
                if (command & (1 << i)) {
                    if (at >= delta.size()) return false;
                    offset |= std::size_t{delta[at++]} << (8 * i);
                }
            for (int i = 0; i < 3; ++i)
                if (command & (0x10 << i)) {
                    if (at >= delta.size()) return false;
                    length |= std::size_t{delta[at++]} << (8 * i);
                }
            if (length == 0) length = 0x10000;
            if (offset > base.size() || length > base.size() - offset || length > out.size() - written) return false;
            std::memcpy(out.data() + written, base.data() + offset, length);
            written += length;
        } else if (command != 0) {
            if (command > delta.size() - at || command > out.size() - written) return false;
            std::memcpy(out.data() + written, delta.data() + at, command);
            at += command;
            written += command;
        } else {
            return false;
        }
    }
    return written == out.size();
}

// One thread's tools: an inflater and a hasher kept for every object it reads.
class CommitReader {
public:
    // The digest is fetched once: an implicit fetch at every object would cost more than the hash.
    CommitReader() : sha1_(EVP_MD_fetch(nullptr, "SHA1", nullptr)), hasher_(EVP_MD_CTX_new()) {
        ready_ = sha1_ && hasher_ && inflateInit(&stream_) == Z_OK;
    }
    ~CommitReader() {
        if (ready_) inflateEnd(&stream_);
        EVP_MD_CTX_free(hasher_);
        EVP_MD_free(sha1_);
    }
    CommitReader(const CommitReader&) = delete;
    CommitReader& operator=(const CommitReader&) = delete;

    // Adds to `finds` the commit or tag stored whole at `at` in `pack` (number `pack_number`), under
    // the id its content hashes to; nothing for any other object. Deltas against a base at an
    // offset are noted, to be resolved once every commit stored whole is known. `window` holds the
    // pack's bytes from `window_at`; what lies outside it is read apart.
    void read(const ReadableFile& pack, std::uint32_t pack_number, std::span<const unsigned char> window,
              std::size_t window_at, std::size_t at, ThreadFinds& finds) {
        const std::size_t object_at = at;
        int type = 0;
        std::uint64_t size = 0;
        std::uint64_t base_distance = 0;
        if (!read_header(pack, window, window_at, at, type, size, base_distance)) return;
        const std::uint64_t where = std::uint64_t{pack_number} << 32 | object_at;
        if (type == ofs_delta_type) {
            if (base_distance > 0 && base_distance <= object_at) finds.deltas.push_back({where, where - base_distance});
            return;
        }
        if (type != commit_type && type != tag_type) return;
        char* out = finds.space.room(static_cast<std::size_t>(size));
        if (!out || !inflate_into(pack, window, window_at, at, {reinterpret_cast<unsigned char*>(out), size})) return;
        if (accept(type, out, static_cast<std::uint32_t>(size), finds) && type == commit_type) finds.whole_commits.push_back(where);
    }

    // Adds to `finds` the commit that the delta at `at` in `pack` makes of the commit stored whole at
    // `base_at`, under the id its content hashes to.
    void resolve(const ReadableFile& pack, std::size_t at, std::size_t base_at, ThreadFinds& finds) {
        int type = 0;
        std::uint64_t size = 0;
        std::uint64_t base_distance = 0;
        if (!read_header(pack, {}, 0, base_at, type, size, base_distance) || type != commit_type) return;
        base_.resize(static_cast<std::size_t>(size));
        if (!inflate_into(pack, {}, 0, base_at, base_)) return;
        if (!read_header(pack, {}, 0, at, type, size, base_distance) || type != ofs_delta_type) return;
        delta_.resize(static_cast<std::size_t>(size));
        if (!inflate_into(pack, {}, 0, at, delta_)) return;
        // The delta begins with the base's size and then the result's.
        std::size_t skip = 0;
        while (skip < delta_.size() && (delta_[skip++] & 0x80)) {}
        std::uint64_t result_size = 0;
        for (int shift = 0; skip < delta_.size() && shift < 64; shift += 7) {
            const unsigned char byte = delta_[skip++];
            result_size |= std::uint64_t{byte & 0x7fu} << shift;
            if (!(byte & 0x80)) break;
        }
        if (result_size == 0 || result_size > max_commit_size) return;
        char* out = finds.space.room(static_cast<std::size_t>(result_size));
        if (!out || !apply_delta(base_, delta_, {reinterpret_cast<unsigned char*>(out), static_cast<std::size_t>(result_size)}))
            return;
        accept(commit_type, out, static_cast<std::uint32_t>(result_size), finds);
    }

private:
    // The entry header at `at`: its type and size, for a delta against an offset the distance to its
    // base; `at` moves past it (and past the distance) to the deflated data. False for a header that
    // runs past the pack or a size no commit has.
    bool read_header(const ReadableFile& pack, std::span<const unsigned char> window, std::size_t window_at,
                     std::size_t& at, int& type, std::uint64_t& size, std::uint64_t& base_distance) {
        if (!ready_) return false;
        const std::size_t end = pack.size() - pack_trailer_size;
        if (at < 12 || at >= end) return false;
        constexpr std::size_t max_header = 32;
        const std::size_t available = std::min(max_header, end - at);
        const unsigned char* header = bytes(pack, window, window_at, at, available);
        if (!header) return false;
        std::size_t used = 0;
        unsigned char byte = header[used++];
        type = (byte >> 4) & 7;
        if (type != commit_type && type != tag_type && type != ofs_delta_type) return false;
        size = byte & 15;
        for (int shift = 4; byte & 0x80; shift += 7) {
            if (used >= available || shift > 56) return false;
            byte = header[used++];
            size |= std::uint64_t{byte & 0x7fu} << shift;
        }
        if (size == 0 || size > (type == ofs_delta_type ? max_delta_size : max_commit_size)) return false;
        if (type == ofs_delta_type) {
            if (used >= available) return false;
            byte = header[used++];
            base_distance = byte & 0x7f;
            while (byte & 0x80) {
                if (used >= available || base_distance >= (std::uint64_t{1} << 50)) return false;
                byte = header[used++];
                base_distance = ((base_distance + 1) << 7) | (byte & 0x7f);
            }
        }
        at += used;
        return true;
    }

    // Inflates the deflated data at `at` into `out`, which it must fill exactly.
    bool inflate_into(const ReadableFile& pack, std::span<const unsigned char> window, std::size_t window_at,
                      std::size_t at, std::span<unsigned char> out) {
        const std::size_t end = pack.size() - pack_trailer_size;
        if (at >= end) return false;
        // No deflate stream of this many bytes is longer than this.
        const std::size_t input = std::min<std::size_t>(compressBound(static_cast<uLong>(out.size())) + 64, end - at);
        const unsigned char* data = bytes(pack, window, window_at, at, input);
        if (!data || inflateReset(&stream_) != Z_OK) return false;
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(input);
        stream_.next_out = out.data();
        stream_.avail_out = static_cast<uInt>(out.size());
        return inflate(&stream_, Z_FINISH) == Z_STREAM_END && stream_.total_out == out.size();
    }

    // Keeps the commit or tag in `out`, of `size` bytes, in `finds`: whole, or only its graph.
    bool accept(int type, char* out, std::uint32_t size, ThreadFinds& finds) {
        // What is served is what hashes to the id asked for, whatever the index says.
        StoredObject commit{out, {}, size, static_cast<std::uint32_t>(type)};
        if (!hash_object(type == tag_type ? "tag" : "commit", {out, commit.size}, commit.id)) return false;
        if (finds.graph_only && type == commit_type) {
            // The room is used again for the next object; a commit that cannot be read here is
            // read from the object database when the graph is built.
            GraphCommit facts{commit.id, {}, 0, static_cast<std::uint32_t>(finds.parents.size()), 0};
            const std::size_t parents_before = finds.parents.size();
            const bool read = read_graph_facts({out, commit.size}, facts, [&](const git_oid& id) {
                const std::size_t before = finds.parents.size();
                finds.parents.push_back(id);
                return finds.parents.size() > before;
            });
            if (read) finds.graph.push_back(facts);
            else finds.parents.resize(parents_before);
            return read;
        }
        finds.space.keep(commit.size);
        finds.commits.push_back(commit);
        return true;
    }

    const unsigned char* bytes(const ReadableFile& pack, std::span<const unsigned char> window, std::size_t window_at,
                               std::size_t at, std::size_t length) {
        if (at >= window_at && at - window_at + length <= window.size()) return window.data() + (at - window_at);
        apart_.resize(length);
        return pack.read_at(at, apart_.data(), length) ? apart_.data() : nullptr;
    }

    bool hash_object(const char* type, std::string_view content, git_oid& id) {
        char header[32];
        const int header_length = std::snprintf(header, sizeof header, "%s %zu", type, content.size());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (header_length <= 0 || EVP_DigestInit_ex2(hasher_, sha1_, nullptr) != 1 ||
            EVP_DigestUpdate(hasher_, header, static_cast<std::size_t>(header_length) + 1) != 1 ||
            EVP_DigestUpdate(hasher_, content.data(), content.size()) != 1 ||
            EVP_DigestFinal_ex(hasher_, digest, &length) != 1 || length != oid_size)
            return false;
        git_oid_fromraw(&id, digest);
        return true;
    }

    z_stream stream_{};
    EVP_MD* sha1_;
    EVP_MD_CTX* hasher_;
    std::vector<unsigned char> apart_;
    std::vector<unsigned char> base_;   // of a delta being resolved
    std::vector<unsigned char> delta_;
    bool ready_ = false;
};

struct Pack {
    ReadableFile file;
    MappedArray<std::uint32_t> offsets;  // of its objects, grouped by slice, see `slice_starts`
    std::vector<std::size_t> slice_starts;
};

// Groups the objects by the slice of the pack they start in, so that each slice is read by one
// thread from one window.
std::optional<Pack> group_by_slice(ReadableFile file, const MappedArray<std::uint32_t>& offsets) {
    const std::size_t slices = file.size() / slice_size + 1;
    const auto slice_of = [&](std::uint32_t offset) { return std::min<std::size_t>(offset / slice_size, slices - 1); };
    std::vector<std::size_t> starts(slices + 1, 0);
    for (const std::uint32_t offset : offsets) ++starts[slice_of(offset) + 1];
    for (std::size_t s = 1; s <= slices; ++s) starts[s] += starts[s - 1];
    auto grouped = MappedArray<std::uint32_t>::map(offsets.size());
    if (!grouped) return std::nullopt;
    grouped->resize(offsets.size());
    std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
    for (const std::uint32_t offset : offsets) (*grouped)[fill[slice_of(offset)]++] = offset;
    return Pack{std::move(file), std::move(*grouped), std::move(starts)};
}

std::vector<Pack> open_packs(git_repository* repo) {
    std::vector<Pack> packs;
    const char* common = git_repository_commondir(repo);
    if (!common) return packs;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(common) / "objects" / "pack", error)) {
        if (entry.path().extension() != ".idx") continue;
        const auto offsets = read_pack_offsets(entry.path());
        if (!offsets) continue;
        auto file = ReadableFile::open(std::filesystem::path(entry.path()).replace_extension(".pack"));
        unsigned char signature[4];
        if (!file || file->size() < 12 + pack_trailer_size || !file->read_at(0, signature, 4) ||
            std::memcmp(signature, "PACK", 4) != 0)
            continue;
        if (auto pack = group_by_slice(std::move(*file), *offsets)) packs.push_back(std::move(*pack));
    }
    return packs;
}

// Hands the slices of every pack to the threads; each thread keeps what it read.
class PackReading {
public:
    explicit PackReading(std::vector<Pack>& packs) : packs_(packs) {
        for (std::size_t p = 0; p < packs.size(); ++p)
            for (std::size_t s = 0; s + 1 < packs[p].slice_starts.size(); ++s) slices_.push_back({p, s});
    }

    void work(ThreadFinds& finds) {
        CommitReader reader;
        auto room = MappedArray<unsigned char>::map(slice_size + slice_margin);
        if (!room) return;
        MappedArray<unsigned char>& window = *room;
        for (std::size_t next = next_++; next < slices_.size(); next = next_++) {
            const auto [p, s] = slices_[next];
            const Pack& pack = packs_[p];
            if (pack.slice_starts[s] == pack.slice_starts[s + 1]) continue;
            // The slice and a little more, for the objects that begin near its end.
            const std::size_t window_at = s * slice_size;
            window.resize(std::min(slice_size + slice_margin, pack.file.size() - window_at));
            if (!pack.file.read_at(window_at, window.begin(), window.size())) continue;
            for (std::size_t i = pack.slice_starts[s]; i < pack.slice_starts[s + 1]; ++i)
                reader.read(pack.file, static_cast<std::uint32_t>(p), {window.begin(), window.size()}, window_at,
                            pack.offsets[i], finds);
        }
    }

private:
    struct Slice {
        std::size_t pack;
        std::size_t slice;
    };
    std::vector<Pack>& packs_;
    std::vector<Slice> slices_;
    std::atomic<std::size_t> next_{0};
};

// Resolves on the threads the deltas whose base is a commit stored whole: each makes a commit too,
// as an aggressive repack stores some (a commit picked onto another branch, a rebased one). Longer
// chains are left to the object database.
class DeltaResolving {
public:
    DeltaResolving(std::vector<Pack>& packs, std::vector<ThreadFinds>& finds) : packs_(packs) {
        std::size_t count = 0;
        for (const ThreadFinds& part : finds) count += part.whole_commits.size();
        whole_.reserve(count);
        for (const ThreadFinds& part : finds) {
            whole_.insert(whole_.end(), part.whole_commits.begin(), part.whole_commits.end());
            for (std::size_t at = 0; at < part.deltas.size(); at += chunk_size) chunks_.push_back({&part.deltas, at});
        }
        std::sort(whole_.begin(), whole_.end());
    }

    bool any() const { return !whole_.empty() && !chunks_.empty(); }

    void work(ThreadFinds& finds) {
        CommitReader reader;
        constexpr std::uint64_t offset_bits = 0xFFFFFFFF;
        for (std::size_t next = next_++; next < chunks_.size(); next = next_++) {
            const auto [deltas, from] = chunks_[next];
            for (std::size_t i = from; i < std::min(from + chunk_size, deltas->size()); ++i) {
                const auto [where, base] = (*deltas)[i];
                if (!std::binary_search(whole_.begin(), whole_.end(), base)) continue;
                reader.resolve(packs_[where >> 32].file, where & offset_bits, base & offset_bits, finds);
            }
        }
    }

private:
    static constexpr std::size_t chunk_size = 4096;
    struct Chunk {
        const MappedArray<ThreadFinds::Delta>* deltas;
        std::size_t from;
    };
    std::vector<Pack>& packs_;
    std::vector<std::uint64_t> whole_;  // sorted
    std::vector<Chunk> chunks_;
    std::atomic<std::size_t> next_{0};
};

// Runs `work` on `finds.size()` threads, this one among them, each with its own finds.
template <typename Work>
void on_threads(Work& work, std::vector<ThreadFinds>& finds) {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < finds.size(); ++t) {
        try {
            helpers.emplace_back([&work, &part = finds[t]] { work.work(part); });
        } catch (const std::system_error&) {
            break;
        }
    }
    work.work(finds[0]);
}

std::uint32_t bucket_of(const git_oid& id) { return (std::uint32_t{id.id[0]} << 8) | id.id[1]; }

}  // namespace

// The commits read, grouped by the first two bytes of their ids.
class PrefetchedCommits {
public:
    static std::shared_ptr<PrefetchedCommits> join(std::vector<ThreadFinds>& finds) {
        std::size_t total = 0;
        for (const ThreadFinds& part : finds) total += part.commits.size();
        auto starts = MappedArray<std::uint32_t>::map(buckets + 1);
        auto fill = MappedArray<std::uint32_t>::map(buckets);
        auto commits = MappedArray<StoredObject>::map(total);
        if (!starts || !fill || !commits) return nullptr;
        auto joined = std::make_shared<PrefetchedCommits>();
        // Sorted by bucket in two passes: a full sort would cost more than the walk saves.
        joined->starts_ = std::move(*starts);
        joined->starts_.resize(buckets + 1);
        for (const ThreadFinds& part : finds)
            for (const StoredObject& commit : part.commits) ++joined->starts_[bucket_of(commit.id) + 1];
        for (std::size_t b = 1; b <= buckets; ++b) joined->starts_[b] += joined->starts_[b - 1];
        fill->resize(buckets);
        std::copy(joined->starts_.begin(), joined->starts_.end() - 1, fill->begin());
        joined->commits_ = std::move(*commits);
        joined->commits_.resize(total);
        for (ThreadFinds& part : finds) {
            for (const StoredObject& commit : part.commits) joined->commits_[(*fill)[bucket_of(commit.id)]++] = commit;
            part.commits = {};
            joined->space_.take_blocks_of(part.space);
        }
        return joined->join_graphs(finds) ? joined : nullptr;
    }

    std::size_t count() const { return commits_.size() + graph_.size(); }

    // The graph of the commits reachable from `tips`: those read ahead, and any other read from
    // `repo`'s object database.
    std::optional<std::string> commit_graph(git_repository* repo, std::span<const git_oid> tips) const {
        std::vector<GraphCommit> reached;
        std::vector<git_oid> parents;
        reached.reserve(graph_.size());
        parents.reserve(parents_.size());
        std::vector<bool> seen(graph_.size(), false);
        std::unordered_set<std::string> seen_apart;  // commits not read ahead
        git_odb* raw_odb = nullptr;
        if (git_repository_odb(&raw_odb, repo) != 0) return std::nullopt;
        const GitHandle<git_odb, git_odb_free> odb(raw_odb);
        std::vector<git_oid> pending(tips.begin(), tips.end());
        while (!pending.empty()) {
            const git_oid id = pending.back();
            pending.pop_back();
            const GraphCommit* found = find_graph(id);
            if (found) {
                const std::size_t at = static_cast<std::size_t>(found - graph_.begin());
                if (seen[at]) continue;
                seen[at] = true;
                GraphCommit copy = *found;
                copy.parents_at = static_cast<std::uint32_t>(parents.size());
                for (std::uint32_t p = 0; p < found->parent_count; ++p) {
                    parents.push_back(parents_[found->parents_at + p]);
                    pending.push_back(parents_[found->parents_at + p]);
                }
                reached.push_back(copy);
                continue;
            }
            if (!seen_apart.emplace(reinterpret_cast<const char*>(id.id), oid_size).second) continue;
            git_odb_object* raw_object = nullptr;
            if (git_odb_read(&raw_object, odb.get(), &id) != 0) return std::nullopt;
            const GitHandle<git_odb_object, git_odb_object_free> object(raw_object);
            if (git_odb_object_type(object.get()) != GIT_OBJECT_COMMIT) return std::nullopt;
            GraphCommit commit{id, {}, 0, static_cast<std::uint32_t>(parents.size()), 0};
            const std::string_view text(static_cast<const char*>(git_odb_object_data(object.get())),
                                        git_odb_object_size(object.get()));
            if (!read_graph_facts(text, commit, [&](const git_oid& parent) {
                    parents.push_back(parent);
                    pending.push_back(parent);
                    return true;
                }))
                return std::nullopt;
            reached.push_back(commit);
        }
        return build_commit_graph(std::move(reached), parents);
    }

    const StoredObject* find(const git_oid& id) const {
        if (commits_.empty()) return nullptr;
        const std::uint32_t bucket = bucket_of(id);
        for (std::uint32_t at = starts_[bucket]; at < starts_[bucket + 1]; ++at)
            if (std::memcmp(commits_[at].id.id, id.id, oid_size) == 0) return &commits_[at];
        return nullptr;
    }

    // Reads find nothing from now on.
    void drop() {
        commits_ = {};
        starts_ = {};
        space_ = CommitSpace();
        graph_ = {};
        graph_starts_ = {};
        parents_ = {};
    }

private:
    // The threads' graph facts in one table sorted by id, their parents in one list.
    bool join_graphs(std::vector<ThreadFinds>& finds) {
        std::size_t commits = 0;
        std::size_t parents = 0;
        for (const ThreadFinds& part : finds) {
            commits += part.graph.size();
            parents += part.parents.size();
        }
        if (commits == 0) return true;
        auto graph = MappedArray<GraphCommit>::map(commits);
        auto all_parents = MappedArray<git_oid>::map(parents);
        if (!graph || !all_parents) return false;
        for (ThreadFinds& part : finds) {
            const auto base = static_cast<std::uint32_t>(all_parents->size());
            for (const git_oid& parent : part.parents) all_parents->push_back(parent);
            for (GraphCommit commit : part.graph) {
                commit.parents_at += base;
                graph->push_back(commit);
            }
            part.graph = {};
            part.parents = {};
        }
        std::sort(graph->begin(), graph->end(), [](const GraphCommit& a, const GraphCommit& b) { return commit_id_less(a.id, b.id); });
        auto starts = MappedArray<std::uint32_t>::map(buckets + 1);
        if (!starts) return false;
        starts->resize(buckets + 1);
        for (const GraphCommit& commit : *graph) ++(*starts)[bucket_of(commit.id) + 1];
        for (std::size_t b = 1; b <= buckets; ++b) (*starts)[b] += (*starts)[b - 1];
        graph_ = std::move(*graph);
        graph_starts_ = std::move(*starts);
        parents_ = std::move(*all_parents);
        return true;
    }

    const GraphCommit* find_graph(const git_oid& id) const {
        if (graph_.empty()) return nullptr;
        const std::uint32_t bucket = bucket_of(id);
        for (std::uint32_t at = graph_starts_[bucket]; at < graph_starts_[bucket + 1]; ++at)
            if (git_oid_equal(&graph_[at].id, &id)) return &graph_[at];
        return nullptr;
    }

    MappedArray<GraphCommit> graph_;  // sorted by id
    MappedArray<std::uint32_t> graph_starts_;  // where each bucket of `graph_` begins
    MappedArray<git_oid> parents_;
    static constexpr std::size_t buckets = 1 << 16;
    MappedArray<std::uint32_t> starts_;
    MappedArray<StoredObject> commits_;
    CommitSpace space_;
};

namespace {

// The object database's reads come here first; each read gets a copy of the commit, made on the
// reading thread, so that what libgit2 frees goes back to that thread's heap.
struct PrefetchBackend {
    git_odb_backend parent;  // first, so libgit2's pointer is ours
    std::shared_ptr<const PrefetchedCommits> commits;

    static PrefetchBackend* of(git_odb_backend* backend) { return reinterpret_cast<PrefetchBackend*>(backend); }
    static git_object_t object_type(const StoredObject& object) {
        return object.type == tag_type ? GIT_OBJECT_TAG : GIT_OBJECT_COMMIT;
    }

    static int read(void** buffer, std::size_t* length, git_object_t* type, git_odb_backend* backend,
                    const git_oid* id) {
        const StoredObject* found = of(backend)->commits->find(*id);
        if (!found) return GIT_ENOTFOUND;
        void* copy = git_odb_backend_data_alloc(backend, found->size);
        if (!copy) return GIT_PASSTHROUGH;  // the packs may still serve it
        std::memcpy(copy, found->data, found->size);
        *buffer = copy;
        *length = found->size;
        *type = object_type(*found);
        return 0;
    }

    static int read_header(std::size_t* length, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
        const StoredObject* found = of(backend)->commits->find(*id);
        if (!found) return GIT_ENOTFOUND;
        *length = found->size;
        *type = object_type(*found);
        return 0;
    }

    static int exists(git_odb_backend* backend, const git_oid* id) { return of(backend)->commits->find(*id) ? 1 : 0; }

    static void free(git_odb_backend* backend) { delete of(backend); }
};

}  // namespace

CommitPrefetch CommitPrefetch::read(git_repository* repo, std::size_t threads, std::size_t min_commits, Keep keep) {
    std::vector<Pack> packs = open_packs(repo);
    std::size_t objects = 0;
    for (const Pack& pack : packs) objects += pack.offsets.size();
    if (objects < min_commits) return {};

    std::vector<ThreadFinds> finds(std::max<std::size_t>(threads, 1));
    for (ThreadFinds& part : finds) {
        auto room = MappedArray<StoredObject>::map(objects);
        if (!room) return {};
        part.commits = std::move(*room);
        auto whole = MappedArray<std::uint64_t>::map(objects);
        auto deltas = MappedArray<ThreadFinds::Delta>::map(objects);
        if (!whole || !deltas) return {};
        part.whole_commits = std::move(*whole);
        part.deltas = std::move(*deltas);
        if (keep == Keep::graph) {
            auto graph = MappedArray<GraphCommit>::map(objects);
            auto parents = MappedArray<git_oid>::map(objects);
            if (!graph || !parents) return {};
            part.graph_only = true;
            part.graph = std::move(*graph);
            part.parents = std::move(*parents);
        }
    }
    {
        PackReading reading(packs);
        on_threads(reading, finds);
    }
    {
        DeltaResolving resolving(packs, finds);
        if (resolving.any()) on_threads(resolving, finds);
    }
    packs.clear();
    auto commits = PrefetchedCommits::join(finds);
    if (!commits || commits->count() < min_commits) return {};

    auto backend = std::make_unique<PrefetchBackend>();
    if (git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION) != 0) return {};
    backend->parent.read = PrefetchBackend::read;
    backend->parent.read_header = PrefetchBackend::read_header;
    backend->parent.exists = PrefetchBackend::exists;
    backend->parent.free = PrefetchBackend::free;
    backend->commits = commits;
    git_odb* raw_odb = nullptr;
    if (git_repository_odb(&raw_odb, repo) != 0) return {};
    // Ahead of the packs (priority 2) and the loose objects (1).
    constexpr int priority = 10;
    const int added = git_odb_add_backend(raw_odb, &backend->parent, priority);
    git_odb_free(raw_odb);
    if (added != 0) return {};
    backend.release();  // the object database owns it now
    return CommitPrefetch(std::move(commits));
}

CommitPrefetch::CommitPrefetch(std::shared_ptr<PrefetchedCommits> commits) : commits_(std::move(commits)) {}
CommitPrefetch::CommitPrefetch(CommitPrefetch&&) noexcept = default;

CommitPrefetch& CommitPrefetch::operator=(CommitPrefetch&& other) noexcept {
    if (this != &other) {
        if (commits_) commits_->drop();
        commits_ = std::move(other.commits_);
    }
    return *this;
}

CommitPrefetch::~CommitPrefetch() {
    // The backend stays with the object database, empty.
    if (commits_) commits_->drop();
}

std::size_t CommitPrefetch::count() const { return commits_ ? commits_->count() : 0; }

std::optional<std::string> CommitPrefetch::commit_graph(git_repository* repo, std::span<const git_oid> tips) const {
    return commits_ ? commits_->commit_graph(repo, tips) : std::nullopt;
}

}  // namespace tarvel
