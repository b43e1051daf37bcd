#pragma once
// The identity of a hunk as the user saw it: plain values, so screens can hold it without libgit2.

#include "git/diff_parser.hpp"

#include <cstdint>
#include <optional>

namespace tarvel {

// What identifies a hunk as the user saw it: its header numbers and a hash of its lines. An
// operation acts only when the hunk it computes afresh has the same identity.
struct HunkIdentity {
    std::uint32_t old_start = 0;
    std::uint32_t old_count = 0;
    std::uint32_t new_start = 0;
    std::uint32_t new_count = 0;
    std::uint64_t lines_hash = 0;

    bool operator==(const HunkIdentity&) const = default;
};

// The identity of hunk `hunk` of a parsed file diff (a DiffMap entry); absent when there is no such hunk.
std::optional<HunkIdentity> hunk_identity(const FileDiff& file, std::uint64_t hunk);

// The identity of a whole file's shown diff, which a file discard is bound to.
std::uint64_t file_identity(const FileDiff& file);

}  // namespace tarvel
