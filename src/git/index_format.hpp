#pragma once
// The index file on disk read as git reads it, without libgit2: this libgit2 refuses some layouts
// git writes today (a zero checksum under index.skipHash, a split index), and gives no word of
// git's for a damaged file.

#include "git/error_chain.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvel {

enum class IndexShape {
    absent,     // no index file: an empty index
    readable,   // libgit2 reads the file as it is
    rewritten,  // git reads it, libgit2 only as the whole index `whole_index_file` makes of it
};

// Checks the index file's header, entries and extensions as git does (its checksum is left to
// libgit2) and refuses, in git's words, what git refuses and what this program cannot read.
std::expected<IndexShape, ErrorChain> check_index_file(const std::filesystem::path& index_file);

struct WholeIndex {
    std::string bytes;         // an index file without a split, with its checksum
    std::uint32_t version = 2; // the version the file had, to be written back with
};

// The index at `index_file` as one whole file: a split index merged with its shared index beside
// it, unknown optional extensions left out; absent when there is no index file.
std::expected<std::optional<WholeIndex>, ErrorChain> whole_index_file(const std::filesystem::path& index_file);

// The refusal for a repository format this program cannot open, naming it; absent when the
// repository is one it can read. Asked after libgit2 failed to open the repository.
std::optional<std::string> unreadable_format(const std::filesystem::path& git_dir);

}  // namespace tarvel
