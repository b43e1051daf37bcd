#pragma once
// The three repositories of a remote operation's test: the remote, a "seed" clone that stands for
// someone else pushing to it, and the clone "local" that the program works on, tracking origin/main.

#include "support/temp_repo.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::testing {

class RemoteTrio {
public:
    // The remote is a bare repository of the trio's own, named by its path; the seed starts its main
    // with one commit (a.txt holding "one").
    RemoteTrio();
    // The remote is `served`, a repository that has a main already (one a server serves); the seed
    // pushes there by path and the local clone is made from `clone_url`.
    RemoteTrio(std::filesystem::path served, const std::string& clone_url);

    // The trio's own bare remote; only for the trio made without a served one.
    const TempRepo& bare() const;
    // The remote's folder.
    const std::filesystem::path& remote() const { return remote_; }
    // What `git rev-parse <rev>` prints in the remote (nothing for an unknown one).
    std::string remote_rev(const std::string& rev = "main") const;
    // A commit on the remote's main, made in the seed and pushed; returns its id.
    std::string advance_remote(const std::string& file, std::string_view content,
                               const std::string& message = "remote work") const;

private:
    std::optional<TempRepo> bare_;
    std::filesystem::path remote_;

public:
    TempRepo seed;
    TempRepo local;
};

}  // namespace tarvel::testing
