#pragma once
// What the git CLI says about a test repository, in the forms the local-operation tests compare.

#include "git/error_chain.hpp"
#include "support/temp_repo.hpp"

#include <expected>
#include <string>
#include <utility>

namespace tarvel::testing {

// `git status --porcelain` with untracked files listed one by one.
inline std::string status_of(const TempRepo& repo) { return repo.git("status --porcelain -uall"); }

inline std::string staged_names(const TempRepo& repo) { return repo.git("diff --cached --name-status"); }

// HEAD's message byte for byte: what follows the commit object's headers.
inline std::string head_message(const TempRepo& repo) {
    const std::string object = repo.git("cat-file commit HEAD");
    return object.substr(object.find("\n\n") + 2);
}

// The index file's bytes, to show a failed operation left it untouched.
inline std::string index_bytes(const TempRepo& repo) { return repo.read(".git/index"); }

// The outcome of an operation without its value, for tables of operations that return different values.
template <typename T>
std::expected<void, ErrorChain> without_value(std::expected<T, ErrorChain> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return {};
}

// Holds .git/index.lock for its lifetime, as another git process would.
class IndexLock {
public:
    explicit IndexLock(const TempRepo& repo) : repo_(repo) { repo_.write(".git/index.lock", ""); }
    ~IndexLock() { std::filesystem::remove(repo_.path() / ".git/index.lock"); }

private:
    const TempRepo& repo_;
};

}  // namespace tarvel::testing
