#include "git/snapshot_tags.hpp"

#include "git/git_handles.hpp"
#include "git/snapshot_reading.hpp"
#include "git/text.hpp"

#include <git2.h>

#include <string>
#include <vector>
#include <string_view>

namespace tarvel {

namespace {

// A signed tag's message ends with its signature block; git shows the message before it: from
// the last line that opens one of the blocks it knows.
std::string_view without_signature(std::string_view message) {
    constexpr std::string_view openings[] = {"-----BEGIN PGP SIGNATURE-----", "-----BEGIN PGP MESSAGE-----",
                                             "-----BEGIN SIGNED MESSAGE-----", "-----BEGIN SSH SIGNATURE-----"};
    std::size_t cut = message.size();
    for (std::size_t line = 0; line < message.size();) {
        const std::string_view rest = message.substr(line);
        for (std::string_view opening : openings)
            if (rest.starts_with(opening)) cut = line;
        const std::size_t feed = rest.find('\n');
        line = feed == std::string_view::npos ? message.size() : line + feed + 1;
    }
    return message.substr(0, cut);
}

}  // namespace

PartRead read_tags(git_repository* repo, RepoSnapshot& snapshot) {
    // Through an iterator that passes over a reference it cannot read: the library's tag list ends
    // without a word at a name git refuses, leaving out every tag after it.
    git_reference_iterator* raw_iterator = nullptr;
    if (int rc = git_reference_iterator_glob_new(&raw_iterator, repo, "refs/tags/*"); rc != 0)
        return part_failure(rc, "could not list the tags");
    const GitHandle<git_reference_iterator, git_reference_iterator_free> iterator(raw_iterator);
    std::vector<std::string> names;
    const char* refname = nullptr;
    for_each_tolerant([&] { return git_reference_next_name(&refname, iterator.get()); },
                      [&] {
                          if (is_valid_refname(refname))
                              if (auto name = utf8_text(refname + std::string_view("refs/tags/").size()))
                                  names.push_back(std::move(*name));
                          return true;
                      });
    for (std::string& name : names) {
        TagRecord record;
        record.name = std::move(name);
        // Through the reference, not revision syntax, which some tag names would read otherwise.
        const std::string refname = "refs/tags/" + record.name;
        git_reference* raw_ref = nullptr;
        if (int rc = git_reference_lookup(&raw_ref, repo, refname.c_str()); rc != 0)
            return part_failure(rc, "could not read the tag " + record.name);
        const ReferenceHandle reference(raw_ref);
        git_reference* raw_resolved = nullptr;
        if (int rc = git_reference_resolve(&raw_resolved, reference.get()); rc != 0)
            return part_failure(rc, "could not read the tag " + record.name);
        const ReferenceHandle resolved(raw_resolved);
        git_object* raw = nullptr;
        if (int rc = git_object_lookup(&raw, repo, git_reference_target(resolved.get()), GIT_OBJECT_ANY); rc != 0)
            return part_failure(rc, "could not read the tag " + record.name);
        ObjectHandle object(raw);
        record.target = short_id(oid_text(git_object_id(object.get())));
        if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
            if (auto message = utf8_text(git_tag_message(reinterpret_cast<git_tag*>(object.get())))) {
                record.message = std::string(trim_ascii_space(without_signature(*message)));
            }
        }
        snapshot.tags.push_back(std::move(record));
    }
    return {};
}

}  // namespace tarvel
