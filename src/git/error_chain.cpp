#include "git/error_chain.hpp"

#include "git/git_handles.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace tarvel {

namespace {

// Keyed by number: the libgit2 version we link names some of these differently (33 is its SHA class).
constexpr std::array<std::string_view, 35> class_names = {
    "",           "NoMemory", "Os",       "Invalid",    "Reference", "Zlib",     "Repository", "Config", "Regex",
    "Odb",        "Index",    "Object",   "Net",        "Tag",       "Tree",     "Indexer",    "Ssl",    "Submodule",
    "Thread",     "Stash",    "Checkout", "FetchHead",  "Merge",     "Ssh",      "Filter",     "Revert", "Callback",
    "CherryPick", "Describe", "Rebase",   "Filesystem", "Patch",     "Worktree", "Sha1",       "Http",
};

struct CodeName {
    int code;
    std::string_view name;
};

constexpr std::array<CodeName, 27> code_names = {{
    {-3, "NotFound"},
    {-4, "Exists"},
    {-5, "Ambiguous"},
    {-6, "BufSize"},
    {-7, "User"},
    {-8, "BareRepo"},
    {-9, "UnbornBranch"},
    {-10, "Unmerged"},
    {-11, "NotFastForward"},
    {-12, "InvalidSpec"},
    {-13, "Conflict"},
    {-14, "Locked"},
    {-15, "Modified"},
    {-16, "Auth"},
    {-17, "Certificate"},
    {-18, "Applied"},
    {-19, "Peel"},
    {-20, "Eof"},
    {-21, "Invalid"},
    {-22, "Uncommitted"},
    {-23, "Directory"},
    {-24, "MergeConflict"},
    {-33, "HashsumMismatch"},
    {-34, "IndexDirty"},
    {-35, "ApplyFail"},
    {-36, "Owner"},
    {-37, "Timeout"},
}};

std::string library_text(const LibraryError& error) {
    std::string text = error.message;
    if (auto name = error_class_name(error.error_class))
        text += fmt::format("; class={} ({})", *name, error.error_class);
    if (auto name = error_code_name(error.code)) text += fmt::format("; code={} ({})", *name, error.code);
    return text;
}

}  // namespace

std::optional<std::string_view> error_class_name(int error_class) {
    if (error_class < 1 || error_class >= static_cast<int>(class_names.size())) return std::nullopt;
    return class_names[static_cast<std::size_t>(error_class)];
}

std::optional<std::string_view> error_code_name(int code) {
    for (const auto& entry : code_names)
        if (entry.code == code) return entry.name;
    return std::nullopt;
}

ErrorChain ErrorChain::from_libgit2(int code) {
    LibraryError error{"unknown libgit2 error", 0, code};
    // libgit2 may report a failure without recording an error.
    if (const git_error* last = git_error_last(); last != nullptr) {
        if (last->message != nullptr && last->message[0] != '\0') error.message = last->message;
        error.error_class = last->klass;
    }
    return ErrorChain(std::move(error));
}

ErrorChain ErrorChain::message(std::string text) { return ErrorChain(ProgramMessage{std::move(text)}); }

ErrorChain ErrorChain::system(std::error_code error) { return ErrorChain(SystemError{error.message(), error.value()}); }

ErrorChain ErrorChain::system_errno(int number) { return system(std::error_code(number, std::generic_category())); }

ErrorChain ErrorChain::with_context(std::string context) && {
    contexts_.push_back(std::move(context));
    return std::move(*this);
}

ErrorChain ErrorChain::mark_stale() && {
    stale_ = true;
    return std::move(*this);
}

ErrorChain ErrorChain::with_context(std::string context) const& {
    ErrorChain copy = *this;
    return std::move(copy).with_context(std::move(context));
}

std::string ErrorChain::cause_text() const {
    struct Visitor {
        std::string operator()(const LibraryError& error) const { return library_text(error); }
        std::string operator()(const ProgramMessage& message) const { return message.text; }
        std::string operator()(const SystemError& error) const { return error.text; }
    };
    return std::visit(Visitor{}, cause_);
}

std::string ErrorChain::outermost_text() const { return contexts_.empty() ? cause_text() : contexts_.back(); }

std::string ErrorChain::chain_text() const {
    std::string text;
    for (auto context = contexts_.rbegin(); context != contexts_.rend(); ++context) {
        text += *context;
        text += ": ";
    }
    return text + cause_text();
}

ErrorChain with_context(ErrorChain failure, std::string context) {
    return std::move(failure).with_context(std::move(context));
}

std::string outermost_text(const ErrorChain& chain) { return chain.outermost_text(); }

std::string chain_text(const ErrorChain& chain) { return chain.chain_text(); }

std::unexpected<ErrorChain> library_failure(int code) { return std::unexpected(ErrorChain::from_libgit2(code)); }

std::unexpected<ErrorChain> library_failure(int code, std::string context) {
    return std::unexpected(ErrorChain::from_libgit2(code).with_context(std::move(context)));
}

std::unexpected<ErrorChain> refusal(std::string text) { return std::unexpected(ErrorChain::message(std::move(text))); }

}  // namespace tarvel
