#pragma once
// Whether any gitattributes file can apply to a set of work-tree paths. Without one, every path has
// the same (unspecified) attributes, so the filters that apply to one path apply to all of them.

#include <git2.h>

#include <string>
#include <vector>

namespace tarvel {

// True only when no attributes file exists that libgit2 would read for `paths`: the system and
// user files, core.attributesFile, info/attributes, and a .gitattributes in the work tree or the
// index in any folder above one of the paths. Any doubt answers false.
bool no_attributes_apply(git_repository* repo, git_index* index, const std::vector<std::string>& paths);

}  // namespace tarvel
