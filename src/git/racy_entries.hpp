#pragma once
// Racily clean index entries, handled as git handles them. An entry whose file was modified in the
// same second as the index was written (or later) may have changed after its stat data was taken
// without the stat data showing it; git then compares the content. Once a newer index replaces that
// one, the entry no longer looks racy, so git writes such an entry with size 0 when its content did
// change (`ce_smudge_racily_clean_entry`), and every later reader sees the change.

#include <git2.h>

#include <cstdint>

namespace tarvel {

// Seconds, as git compares them when built without nanosecond times (Debian's git): an entry of the
// index's own second counts as racy even when its nanoseconds are earlier, where libgit2 trusts it.
// Absent index (0 seconds): nothing is racy, as in git.
bool is_racy_entry(const git_index_entry& entry, std::int64_t index_mtime_seconds);

// Gives size 0 to every racy entry of `index` (read from an index file last written at
// `index_mtime_seconds`) whose work-tree file no longer holds the entry's content. Only regular
// files and symbolic links are read; an entry that libgit2 marked as just compared is left alone.
void smudge_racily_clean_entries(git_index* index, std::int64_t index_mtime_seconds);

}  // namespace tarvel
