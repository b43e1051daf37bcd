#include "git/snapshot_submodules.hpp"

#include "git/diff_parser.hpp"
#include "git/git_handles.hpp"
#include "git/snapshot_reading.hpp"
#include "git/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvel {

namespace {

struct CheckedOut {
    git_oid commit{};
    bool dirty = false;  // changed or untracked files in the submodule's work tree
};

// What the submodule's work tree holds; absent when it is not checked out.
std::optional<CheckedOut> checked_out(const std::filesystem::path& folder) {
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return std::nullopt;
    const RepositoryHandle submodule(raw);
    CheckedOut found;
    if (git_reference_name_to_id(&found.commit, submodule.get(), "HEAD") != 0) return std::nullopt;
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
    git_status_list* list = nullptr;
    if (git_status_list_new(&list, submodule.get(), &options) == 0) {
        found.dirty = git_status_list_entrycount(list) > 0;
        git_status_list_free(list);
    }
    return found;
}

void insert_in_path_order(std::vector<ChangeEntry>& list, ChangeEntry entry) {
    const auto at = std::lower_bound(list.begin(), list.end(), entry.path,
                                     [](const ChangeEntry& e, const std::string& path) { return e.path < path; });
    list.insert(at, std::move(entry));
}

}  // namespace

void read_submodule_changes(git_repository* repo, RepoSnapshot& snapshot, DiffMap& diff_map) {
    const char* workdir = git_repository_workdir(repo);
    git_index* raw = nullptr;
    if (workdir == nullptr || git_repository_index(&raw, repo) != 0) return;
    const IndexHandle index(raw);
    const std::size_t count = git_index_entrycount(index.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        if (entry == nullptr || entry->mode != GIT_FILEMODE_COMMIT || GIT_INDEX_ENTRY_STAGE(entry) != 0) continue;
        if (!is_valid_utf8(entry->path)) continue;
        const auto current = checked_out(std::filesystem::path(workdir) / entry->path);
        if (!current || (git_oid_equal(&current->commit, &entry->id) && !current->dirty)) continue;
        const std::string path = entry->path;
        const std::string text = fmt::format(
            "diff --git a/{0} b/{0}\nindex {1}..{2} 160000\n--- a/{0}\n+++ b/{0}\n@@ -1 +1 @@\n"
            "-Subproject commit {3}\n+Subproject commit {4}{5}\n",
            path, oid_text(&entry->id).substr(0, 7), oid_text(&current->commit).substr(0, 7), oid_text(&entry->id),
            oid_text(&current->commit), current->dirty ? "-dirty" : "");
        insert_in_path_order(snapshot.unstaged,
                             ChangeEntry{path, std::nullopt, 1, 1, ChangeArea::Unstaged, ChangeKind::Modified});
        diff_map.insert_or_assign(DiffKey{path, false}, parse_unified_diff(path, file_extension(path), text));
    }
}

}  // namespace tarvel
