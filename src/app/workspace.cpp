/*
 * Answers the two questions callers ask of a Workspace: the open repository's root, and whether
 * the no-repository card shows.
 */
#include "app/workspace.hpp"

namespace tarvel {

std::optional<std::filesystem::path> repository_root(const Workspace& workspace) {
    if (const auto* open = std::get_if<RepositoryAt>(&workspace)) return open->root;
    return std::nullopt;
}

bool shows_no_repository(const Workspace& workspace) { return std::holds_alternative<NoRepository>(workspace); }

}  // namespace tarvel
