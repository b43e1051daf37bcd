#include "git/git_handles.hpp"

#include "git/filter_driver.hpp"
#include "git/working_tree_encoding.hpp"

#include <cstddef>
#include <mutex>

namespace tarvel {

void ensure_libgit2() {
    static std::once_flag once;
    // Never shut down: worker threads may still be inside libgit2 when the process ends.
    std::call_once(once, [] {
        git_libgit2_init();
        // A history walk reads every reachable commit once: caching them all costs more time in
        // the cache (and in freeing it) than it saves, and doubles the walk's memory.
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_COMMIT, std::size_t{0});
        // A load touches scattered pages of a large pack; with libgit2's 1 GiB windows every page
        // touched stays resident until the repository is closed.
        git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, std::size_t{4} << 20);
        git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, std::size_t{16} << 20);
        // As git itself, objects read are not hashed again (a fifth of a first load's history
        // walk); fetched packs are still checked by the indexer, and zlib checks what it inflates.
        git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
        (void)register_filter_drivers();
        (void)register_encoding_filter();
    });
}

}  // namespace tarvel
