#pragma once
// Where the operations of one window go: the repository open in it, the built-in demonstration
// data, or nothing (the "No repository open" card). Commands choose through `route` and never
// look at the state themselves.

#include "git/error_chain.hpp"

#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvel {

struct NoRepository {
    // A repository that was found but could not be read, and why: shown in place of the picture,
    // and the answer to every operation asked of it.
    std::filesystem::path tried;
    std::optional<ErrorChain> refusal;

    bool operator==(const NoRepository&) const = default;
};

// Changed in memory, never written anywhere.
struct DemonstrationData {
    bool operator==(const DemonstrationData&) const = default;
};

struct RepositoryAt {
    // The work-tree root, or the path tried when no root was found but a repository opened there.
    std::filesystem::path root;

    bool operator==(const RepositoryAt&) const = default;
};

using Workspace = std::variant<NoRepository, DemonstrationData, RepositoryAt>;

// The open repository's root; absent for the demonstration data and without a repository.
std::optional<std::filesystem::path> repository_root(const Workspace& workspace);
bool shows_no_repository(const Workspace& workspace);

// `on_repository(root)` for an open repository, else `in_memory()`: the demonstration data, or
// the empty lists shown without a repository, where the same in-memory step finds nothing to do.
template <class OnRepository, class InMemory>
auto route(const Workspace& workspace, OnRepository&& on_repository, InMemory&& in_memory)
    -> std::invoke_result_t<OnRepository, const std::filesystem::path&> {
    if (const auto* open = std::get_if<RepositoryAt>(&workspace))
        return std::forward<OnRepository>(on_repository)(open->root);
    return std::forward<InMemory>(in_memory)();
}

}  // namespace tarvel
