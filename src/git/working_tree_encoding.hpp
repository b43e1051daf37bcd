#pragma once
// The `working-tree-encoding` attribute, as git applies it: content is stored as UTF-8 and written
// to the work tree in the named encoding (UTF-16 and UTF-32 with a byte-order mark, UTF-16LE and
// the like without one). libgit2 1.5.1 does not know the attribute; registered as a filter of its
// own, it runs on every way in (staging, status, diffs) and out (checkout, discard, stash apply).

#include <expected>
#include <string>
#include <string_view>

namespace tarvel {

// `content` of `path` in `encoding` as git stores it (UTF-8); git's refusal otherwise ("BOM is
// required in 'a.txt' if encoded as UTF-16", "failed to encode 'a.txt' from X to UTF-8").
std::expected<std::string, std::string> encoding_to_git(std::string_view path, std::string_view encoding,
                                                        std::string_view content);

// Stored (UTF-8) `content` of `path` as the work tree holds it in `encoding`.
std::expected<std::string, std::string> encoding_to_work_tree(std::string_view path, std::string_view encoding,
                                                              std::string_view content);

// Registers the filter with libgit2; called once per process by `ensure_libgit2`.
int register_encoding_filter();

// While one lives on this thread, content that cannot be converted fails the operation, as in
// `git add` and checkout; otherwise (a diff or status for the lists) it is taken as it is, as
// `git diff` takes it. Every index write holds one.
class StrictEncoding {
public:
    StrictEncoding();
    ~StrictEncoding();
    StrictEncoding(StrictEncoding&& other) noexcept : active_(other.active_) { other.active_ = false; }
    StrictEncoding& operator=(StrictEncoding&&) = delete;
    StrictEncoding(const StrictEncoding&) = delete;
    StrictEncoding& operator=(const StrictEncoding&) = delete;

private:
    bool active_ = true;
};

}  // namespace tarvel
