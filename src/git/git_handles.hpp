#pragma once
// Owning wrappers for libgit2 handles, so every early return releases what it opened.

#include <git2.h>

#include <memory>

namespace tarvel {

// Initialises libgit2 once per process; every entry point that calls libgit2 calls this first.
void ensure_libgit2();

template <typename T, void (*Free)(T*)>
struct GitDeleter {
    void operator()(T* handle) const {
        if (handle) Free(handle);
    }
};

template <typename T, void (*Free)(T*)>
using GitHandle = std::unique_ptr<T, GitDeleter<T, Free>>;

using RepositoryHandle = GitHandle<git_repository, git_repository_free>;
using IndexHandle = GitHandle<git_index, git_index_free>;
using ConfigHandle = GitHandle<git_config, git_config_free>;
using ReferenceHandle = GitHandle<git_reference, git_reference_free>;
using ObjectHandle = GitHandle<git_object, git_object_free>;
using CommitHandle = GitHandle<git_commit, git_commit_free>;
using TreeHandle = GitHandle<git_tree, git_tree_free>;
using TreeEntryHandle = GitHandle<git_tree_entry, git_tree_entry_free>;
using TagHandle = GitHandle<git_tag, git_tag_free>;
using DiffHandle = GitHandle<git_diff, git_diff_free>;
using PatchHandle = GitHandle<git_patch, git_patch_free>;
using StatusListHandle = GitHandle<git_status_list, git_status_list_free>;
using RevwalkHandle = GitHandle<git_revwalk, git_revwalk_free>;
using BranchIteratorHandle = GitHandle<git_branch_iterator, git_branch_iterator_free>;
using RemoteHandle = GitHandle<git_remote, git_remote_free>;
using SignatureHandle = GitHandle<git_signature, git_signature_free>;
using AnnotatedCommitHandle = GitHandle<git_annotated_commit, git_annotated_commit_free>;

// Owns the strings of a git_strarray filled by libgit2.
struct StrArray {
    git_strarray array{};
    StrArray() = default;
    StrArray(const StrArray&) = delete;
    StrArray& operator=(const StrArray&) = delete;
    ~StrArray() { git_strarray_dispose(&array); }
};

// Owns a git_buf filled by libgit2.
struct GitBuf {
    git_buf buf = GIT_BUF_INIT;
    GitBuf() = default;
    GitBuf(const GitBuf&) = delete;
    GitBuf& operator=(const GitBuf&) = delete;
    ~GitBuf() { git_buf_dispose(&buf); }
};

}  // namespace tarvel
