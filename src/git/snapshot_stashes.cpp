#include "git/snapshot_stashes.hpp"

#include "git/snapshot_reading.hpp"
#include "git/text.hpp"

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

namespace {

int collect_stash_entry(std::size_t index, const char* message, const git_oid* id, void* payload) {
    auto& stashes = *static_cast<std::vector<StashRecord>*>(payload);
    StashRecord record;
    // Like the snapshot's other texts: a message that is not UTF-8 is not shown.
    record.message = message && is_valid_utf8(message) ? message : "";
    record.index = index;
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, id);
    record.id = hex;
    constexpr std::string_view wip = "WIP on ";
    if (std::string_view text = record.message; text.starts_with(wip)) {
        text.remove_prefix(wip.size());
        record.branch = std::string(text.substr(0, text.find(':')));
    }
    stashes.push_back(std::move(record));
    return 0;
}

}  // namespace

PartRead read_stashes(git_repository* repo, RepoSnapshot& snapshot) {
    if (int rc = git_stash_foreach(repo, collect_stash_entry, &snapshot.stashes); rc < 0 && rc != GIT_ENOTFOUND)
        return part_failure(rc, "could not list the stashes");
    return {};
}

}  // namespace tarvel
