#pragma once
// Shallow clones made by the git CLI, and what to compare of them with git: a repository whose side
// branch forks below a shallow clone's cut, so that a fetch that does not tell the server its cut
// misses commits.

#include "support/temp_repo.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tarvel::testing {

// A work tree whose main holds c1 … c6 (one a minute, each adding its own file) and whose branch
// `side` forks at c2 with s1; served (bare) through `served()`. Commits made with `commit` get the
// next minute, so that the order of dates is the order of making.
class ShallowOrigin {
public:
    // The served repository is `bare` (a rig's), or one of this origin's own.
    explicit ShallowOrigin(const std::filesystem::path& bare = {});
    const std::filesystem::path& served() const { return served_; }
    const TempRepo& work() const { return work_; }
    // A commit on the work tree's current branch adding `file`, pushed with all branches; its id.
    std::string commit(const std::string& file);
    // Runs `git <args>` in the work tree with the next minute's dates, then pushes all branches and tags.
    void git_and_push(const std::string& args);

private:
    std::string dates();
    std::string commit_here(const std::string& file);

    TempRepo work_;
    std::optional<TempRepo> own_;
    std::filesystem::path served_;
    int minute_ = 0;
};

enum class CloneBranches { All, Single };

// `git clone --depth <depth>` of `url` into `folder`/clone (a path becomes a file:// URL, so that
// the depth applies), of all branches unless asked for git's default (the remote's HEAD alone);
// returns the clone's path.
std::filesystem::path shallow_clone(const std::string& url, const std::filesystem::path& folder, int depth,
                                    CloneBranches branches = CloneBranches::All);

// A copy of the repository at `repo` under `folder`, for git to do what the program does.
std::filesystem::path twin_of(const std::filesystem::path& repo, const std::filesystem::path& folder);

// What git says of the repository: its references, the history it shows from all of them (with
// the parents it takes, none at the cut) and the shallow file.
std::string shallow_state(const std::filesystem::path& repo);

// `git fsck`'s verdict: empty when the repository is whole, else what it said.
std::string fsck_failure(const std::filesystem::path& repo);

}  // namespace tarvel::testing
