#include "git/git_handles.hpp"

#include "git/filter_driver.hpp"

#include <mutex>

namespace tarvel {

void ensure_libgit2() {
    static std::once_flag once;
    // Never shut down: worker threads may still be inside libgit2 when the process ends.
    std::call_once(once, [] {
        git_libgit2_init();
        (void)register_filter_drivers();
    });
}

}  // namespace tarvel
