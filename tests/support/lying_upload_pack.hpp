#pragma once
// A lying server for path remotes: while this object lives, every git-upload-pack run by this
// process (and by git commands given `env()`) answers a fetch with a pack holding only the objects
// named, whatever was asked. It works through git's uploadpack.packObjectsHook, which git reads
// only from the global configuration, so GIT_CONFIG_GLOBAL points at a file of its own meanwhile.

#include "support/scoped_env.hpp"
#include "support/temp_repo.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

class LyingUploadPack {
public:
    // `objects`: full ids, which the served repository must hold.
    explicit LyingUploadPack(const std::vector<std::string>& objects);
    // "GIT_CONFIG_GLOBAL=<file>", to put before a git command run through run_in.
    std::string env() const;

private:
    TempDir dir_;
    std::optional<ScopedEnv> global_;
};

}  // namespace tarvel::testing
