#include "git/snapshot_tags.hpp"

#include "git/git_handles.hpp"
#include "git/snapshot_reading.hpp"
#include "git/text.hpp"

#include <git2.h>

#include <string>

namespace tarvel {

void read_tags(git_repository* repo, RepoSnapshot& snapshot) {
    StrArray names;
    if (git_tag_list(&names.array, repo) != 0) return;
    for (std::string& name : utf8_strings(names.array)) {
        TagRecord record;
        record.name = std::move(name);
        git_object* raw = nullptr;
        const std::string revision = "refs/tags/" + record.name;
        if (git_revparse_single(&raw, repo, revision.c_str()) == 0) {
            ObjectHandle object(raw);
            record.target = short_id(oid_text(git_object_id(object.get())));
            if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
                if (auto message = utf8_text(git_tag_message(reinterpret_cast<git_tag*>(object.get())))) {
                    record.message = std::string(trim_ascii_space(*message));
                }
            }
        }
        snapshot.tags.push_back(std::move(record));
    }
}

}  // namespace tarvel
