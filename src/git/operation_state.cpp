#include "git/operation_state.hpp"

#include <unistd.h>

#include <filesystem>

namespace tarvel {

void end_operation_in_progress(git_repository* repo) {
    const std::filesystem::path git_dir(git_repository_path(repo));
    for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "MERGE_RR", "AUTO_MERGE", "SQUASH_MSG",
                             "CHERRY_PICK_HEAD", "REVERT_HEAD"})
        ::unlink((git_dir / name).c_str());
}

}  // namespace tarvel
