#pragma once
// A cheap fingerprint of everything a snapshot load reads: the file-system stamps (inode, size,
// mode, change and modification times) of HEAD, the index, the references, the stash log, the
// configuration and ignore files, every file and folder of the work tree outside ignored folders,
// and those of each submodule. Taken before a load, it tells later whether loading again could show
// anything else, at the cost of one pass of stat calls, as `git status` makes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarvel {

struct RepositorySignature {
    std::uint64_t digest = 0;
    std::uint64_t check = 0;   // a second, independent digest of the same stamps
    std::size_t stamps = 0;    // how many stamps went in

    bool operator==(const RepositorySignature&) const = default;
};

// The signature of the repository at or above `path`; absent when none opens there. Files changed
// while it is read may or may not count: take it before the load it vouches for.
// The work tree is read on several threads from `parallel_min_entries` index entries on.
inline constexpr std::size_t signature_parallel_min_entries = 16384;
std::optional<RepositorySignature> read_repository_signature(
    const std::filesystem::path& path, std::size_t parallel_min_entries = signature_parallel_min_entries);

}  // namespace tarvel
