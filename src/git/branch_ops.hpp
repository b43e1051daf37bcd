#pragma once
// Creating, checking out and deleting branches.

#include "git/error_chain.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace tarvel {

// Creates a local branch at HEAD's commit (never overwriting one) and checks it out.
std::expected<void, ErrorChain> create_branch(const std::filesystem::path& repo_path, const std::string& name);

// Checks out a branch or any other revision; local changes are never overwritten.
std::expected<void, ErrorChain> checkout_branch(const std::filesystem::path& repo_path, const std::string& name);

// Deletes a local branch that is not checked out and whose commits are reachable from HEAD or its upstream.
std::expected<void, ErrorChain> delete_branch(const std::filesystem::path& repo_path, const std::string& name);

}  // namespace tarvel
