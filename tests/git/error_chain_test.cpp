/*
 * Checks how ErrorChain builds its text. A LibraryError cause gains a class or code name only
 * where the value has one, and with no contexts the outermost text and the chain text both equal
 * that cause. Contexts stack with the newest read first. A system errno keeps the standard
 * library's message. from_libgit2 takes libgit2's last error, or a fixed "unknown libgit2 error"
 * text when none is set.
 */
#include "git/error_chain.hpp"

#include "git/git_handles.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// The expected strings show each rule: class 10 with code -3 gets both names; class 0 with -1,
// class 35 with -2, and class -1 with -32 get none; class 2 with -25 gets only the class; class 0
// with -36 gets only the code.
TEST(ErrorChain, LibraryErrorTextNamesClassAndCodeOnlyWhenKnown) {
    struct Case {
        int error_class;
        int code;
        std::string_view text;
    };
    for (auto [error_class, code, text] : {
             Case{10, -3, "boom; class=Index (10); code=NotFound (-3)"},
             {33, -37, "boom; class=Sha1 (33); code=Timeout (-37)"},
             {34, -14, "boom; class=Http (34); code=Locked (-14)"},
             {1, -24, "boom; class=NoMemory (1); code=MergeConflict (-24)"},
             {0, -1, "boom"},
             {35, -2, "boom"},
             {2, -25, "boom; class=Os (2)"},
             {-1, -32, "boom"},
             {0, -36, "boom; code=Owner (-36)"},
         }) {
        ErrorChain chain(LibraryError{"boom", error_class, code});
        EXPECT_EQ(chain.outermost_text(), text) << error_class << " " << code;
        EXPECT_EQ(chain.chain_text(), text);
    }
}

TEST(ErrorChain, ContextsReadOutermostFirst) {
    const ErrorChain root = ErrorChain::message("R");
    EXPECT_EQ(outermost_text(root), "R");
    // Both the member with_context and the free function add a context. chain_text reads the
    // newest first ("B: A: R"), while contexts() lists them in the order they were added.
    const ErrorChain chain = with_context(root.with_context("A"), "B");
    EXPECT_EQ(outermost_text(chain), "B");
    EXPECT_EQ(chain_text(chain), "B: A: R");
    EXPECT_EQ(chain.contexts(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(chain_text(root), "R") << "the copy taken by with_context leaves the original alone";
}

TEST(ErrorChain, SystemErrorKeepsTheSystemText) {
    // system_errno keeps the message of the generic error category; the context added over it
    // becomes the outermost text.
    const ErrorChain chain = ErrorChain::system_errno(ENOENT).with_context("remove untracked x");
    EXPECT_EQ(chain.cause_text(), std::error_code(ENOENT, std::generic_category()).message());
    EXPECT_EQ(chain.outermost_text(), "remove untracked x");
}

TEST(ErrorChain, FromLibgit2ReadsTheLastErrorOrFallsBack) {
    ensure_libgit2();
    // With libgit2's error state cleared there is no last error, so from_libgit2 falls back to the
    // fixed text plus the code name.
    git_error_clear();
    EXPECT_EQ(ErrorChain::from_libgit2(-3).cause_text(), "unknown libgit2 error; code=NotFound (-3)");

    git_repository* repo = nullptr;
    // Opening a path that does not exist fails and sets libgit2's last error. The chain then
    // carries that exact code, a class that has a name, and a message other than the fallback.
    const int rc = git_repository_open(&repo, "/nonexistent/tarvel/repo");
    ASSERT_LT(rc, 0);
    const ErrorChain chain = ErrorChain::from_libgit2(rc);
    const auto& cause = std::get<LibraryError>(chain.cause());
    EXPECT_EQ(cause.code, rc);
    EXPECT_TRUE(error_class_name(cause.error_class).has_value());
    EXPECT_NE(cause.message, "unknown libgit2 error");
}

}  // namespace
}  // namespace tarvel
