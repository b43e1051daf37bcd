/*
 * Copies the index entries whose skip-worktree bit is set, each with its own copy of the path, so
 * they can later be added back to an index; is_skip_worktree checks one path at stage 0.
 */
#include "git/sparse_entries.hpp"

namespace tarvel {

namespace {

bool skips_worktree(const git_index_entry* entry) {
    // The extended flags count only when GIT_INDEX_ENTRY_EXTENDED is set in the plain flags.
    return (entry->flags & GIT_INDEX_ENTRY_EXTENDED) && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE);
}

}  // namespace

std::vector<KeptEntry> skip_worktree_entries(git_index* index) {
    std::vector<KeptEntry> kept;
    const std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry && skips_worktree(entry)) kept.push_back({*entry, entry->path});
    }
    return kept;
}

int restore_entries(git_index* index, std::vector<KeptEntry>& entries) {
    for (KeptEntry& kept : entries) {
        // Points the copied entry at the path string this KeptEntry owns, not at the pointer
        // copied from the index.
        kept.entry.path = kept.path.c_str();
        // Stops at the first failure; entries added before it stay in the index.
        if (int rc = git_index_add(index, &kept.entry); rc < 0) return rc;
    }
    return 0;
}

bool is_skip_worktree(git_index* index, std::string_view path) {
    const std::string text(path);
    const git_index_entry* entry = git_index_get_bypath(index, text.c_str(), 0);
    return entry && skips_worktree(entry);
}

}  // namespace tarvel
