#include "git/diff_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel {
namespace {

using K = DiffLineKind;
using std::nullopt;

// One expected line: kind, text, old and new numbers (0 = none), hunk index.
struct Line {
    K kind;
    std::string text;
    std::uint32_t old_line = 0;
    std::uint32_t new_line = 0;
    std::uint64_t hunk = 0;
};

void expect_lines(const FileDiff& diff, const std::vector<Line>& expected) {
    ASSERT_EQ(diff.lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const DiffLine& line = diff.lines[i];
        const Line& want = expected[i];
        EXPECT_EQ(line.kind, want.kind) << "line " << i;
        EXPECT_EQ(line.text, want.text) << "line " << i;
        EXPECT_EQ(line.old_line, want.old_line ? std::optional(want.old_line) : nullopt) << "line " << i;
        EXPECT_EQ(line.new_line, want.new_line ? std::optional(want.new_line) : nullopt) << "line " << i;
        EXPECT_EQ(line.hunk, want.hunk) << "line " << i;
    }
}

TEST(DiffParser, ClassifiesAndNumbersOneHunk) {
    const FileDiff diff = parse_unified_diff("src/main.rs", "rs",
                                             "diff --git a/src/main.rs b/src/main.rs\n"
                                             "index 1111111..2222222 100644\n"
                                             "--- a/src/main.rs\n"
                                             "+++ b/src/main.rs\n"
                                             "@@ -3,2 +3,3 @@ fn main\n"
                                             " keep\n"
                                             "-old\n"
                                             "+new one\n"
                                             "+new two\n");
    EXPECT_EQ(diff.path, "src/main.rs");
    EXPECT_EQ(diff.extension, "rs");
    EXPECT_FALSE(diff.previous_path);
    expect_lines(diff, {
                           {K::Meta, "diff --git a/src/main.rs b/src/main.rs"},
                           {K::Meta, "index 1111111..2222222 100644"},
                           {K::Meta, "--- a/src/main.rs"},
                           {K::Meta, "+++ b/src/main.rs"},
                           {K::HunkHeader, "@@ -3,2 +3,3 @@ fn main"},
                           {K::Context, "keep", 3, 3},
                           {K::Deleted, "old", 4, 0},
                           {K::Added, "new one", 0, 4},
                           {K::Added, "new two", 0, 5},
                       });
    ASSERT_EQ(diff.hunks.size(), 1u);
    EXPECT_EQ(diff.hunks[0], (DiffHunk{"fn main", 4, 9, 3, 3}));
    EXPECT_FALSE(diff.is_new || diff.is_deleted || diff.is_binary);
}

TEST(DiffParser, HunkHeaderStartsAndHeadings) {
    struct Case {
        std::string header;
        std::uint32_t old_start;
        std::uint32_t new_start;
        std::string heading;
    };
    const std::vector<Case> cases{
        {"@@ -0,0 +1,2 @@", 1, 1, ""},
        {"@@ -7 +9 @@", 7, 9, ""},
        {"@@ -5,2 +6,2 @@ a -> b +c", 5, 6, "a -> b +c"},
        {"@@ -x,1 +99999999999,1 @@", 1, 1, ""},
        {"@@ -4,1 +4,1", 4, 4, ""},
        {"@@@ -4,1 +4,1 @@@ h", 1, 1, "@ h"},
        {"@@ -12,3 +15,4 @@   spaced heading  ", 12, 15, "spaced heading"},
        {"@@ -1,1 +1,1 @@ one @@ two", 1, 1, "one @@ two"},
    };
    for (const Case& c : cases) {
        const FileDiff diff = parse_unified_diff("f", "f", c.header + "\n+x\n");
        ASSERT_EQ(diff.hunks.size(), 1u) << c.header;
        EXPECT_EQ(diff.hunks[0].old_start, c.old_start) << c.header;
        EXPECT_EQ(diff.hunks[0].new_start, c.new_start) << c.header;
        EXPECT_EQ(diff.hunks[0].heading, c.heading) << c.header;
        EXPECT_EQ(diff.lines[1].new_line, c.new_start) << c.header;
    }
}

TEST(DiffParser, SecondHunkClosesFirstAndDropsModeLines) {
    const FileDiff diff = parse_unified_diff("a.txt", "txt",
                                             "diff --git a/a.txt b/a.txt\n"
                                             "old mode 100644\n"
                                             "new mode 100755\n"
                                             "@@ -1,2 +1,2 @@\n"
                                             "-a\n"
                                             "+b\n"
                                             "@@ -10,1 +10,1 @@ second\n"
                                             " c\n");
    expect_lines(diff, {
                           {K::Meta, "diff --git a/a.txt b/a.txt"},
                           {K::HunkHeader, "@@ -1,2 +1,2 @@"},
                           {K::Deleted, "a", 1, 0},
                           {K::Added, "b", 0, 1},
                           {K::HunkHeader, "@@ -10,1 +10,1 @@ second", 0, 0, 1},
                           {K::Context, "c", 10, 10, 1},
                       });
    ASSERT_EQ(diff.hunks.size(), 2u);
    EXPECT_EQ(diff.hunks[0].first_line, 1u);
    EXPECT_EQ(diff.hunks[0].end_line, 4u);
    EXPECT_EQ(diff.hunks[1].first_line, 4u);
    EXPECT_EQ(diff.hunks[1].end_line, 6u);
}

TEST(DiffParser, BodyLinesAreClassifiedByFirstCharacterOnly) {
    // A deleted "-- comment" and an added "++ x" look like file headers but are body lines.
    const FileDiff diff = parse_unified_diff("q.sql", "sql",
                                             "@@ -1,3 +1,3 @@\n"
                                             "--- comment\n"
                                             "+++ x\n"
                                             "\n"
                                             "~odd\n"
                                             "\\ No newline at end of file\n"
                                             " after\n"
                                             "index not-a-header\n");
    expect_lines(diff, {
                           {K::HunkHeader, "@@ -1,3 +1,3 @@"},
                           {K::Deleted, "-- comment", 1, 0},
                           {K::Added, "++ x", 0, 1},
                           {K::Context, "", 2, 2},
                           {K::Context, "~odd", 3, 3},
                           {K::Context, "\\ No newline at end of file"},
                           {K::Context, "after", 4, 4},
                           {K::Context, "index not-a-header", 5, 5},
                       });
}

TEST(DiffParser, DiffLineEndsHunkSoNextHeaderIsMeta) {
    const FileDiff diff = parse_unified_diff("a", "a",
                                             "@@ -1 +1 @@\n"
                                             "+a\n"
                                             "diff --git a/b b/b\n"
                                             "new file mode 100644\n"
                                             "--- /dev/null\n"
                                             "+++ b/b\n"
                                             "@@ -0,0 +1 @@\n"
                                             "+b\n");
    expect_lines(diff, {
                           {K::HunkHeader, "@@ -1 +1 @@"},
                           {K::Added, "a", 0, 1},
                           {K::Meta, "diff --git a/b b/b"},
                           {K::Meta, "new file mode 100644"},
                           {K::Meta, "--- /dev/null"},
                           {K::Meta, "+++ b/b"},
                           {K::HunkHeader, "@@ -0,0 +1 @@", 0, 0, 1},
                           {K::Added, "b", 0, 1, 1},
                       });
    ASSERT_EQ(diff.hunks.size(), 2u);
    EXPECT_EQ(diff.hunks[0].end_line, 2u);
    EXPECT_EQ(diff.hunks[1].end_line, 8u);
    EXPECT_TRUE(diff.is_new);
}

TEST(DiffParser, FileFlagsAndEdgeTexts) {
    const FileDiff binary = parse_unified_diff(
        "i.png", "png",
        "diff --git a/i.png b/i.png\nnew file mode 100644\nBinary files /dev/null and b/i.png differ\n");
    EXPECT_TRUE(binary.is_binary);
    EXPECT_TRUE(binary.is_new);
    EXPECT_TRUE(binary.hunks.empty());
    EXPECT_EQ(binary.lines.size(), 3u);

    const FileDiff deleted = parse_unified_diff("d", "d", "deleted file mode 100644\n");
    EXPECT_TRUE(deleted.is_deleted);

    const FileDiff empty = parse_unified_diff("e", "e", "");
    EXPECT_TRUE(empty.lines.empty() && empty.hunks.empty());
    EXPECT_FALSE(empty.is_new || empty.is_deleted || empty.is_binary);

    const std::string unix_text = "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n";
    const std::string windows_text = "--- a/x\r\n+++ b/x\r\n@@ -1,2 +1,2 @@\r\n a\r\n-b\r\n+c";
    EXPECT_EQ(parse_unified_diff("x", "x", windows_text), parse_unified_diff("x", "x", unix_text));
}

TEST(FileExtension, TokensOfFileNames) {
    struct Case {
        std::string_view path;
        std::string_view token;
    };
    for (auto [path, token] : {Case{"README.MD", "md"},
                               {"a/archive.tar.GZ", "gz"},
                               {"Makefile", "Makefile"},
                               {".gitignore", ".gitignore"},
                               {"dir.d/.env", ".env"},
                               {"name.", ""},
                               {"src/Main.CPP", "cpp"},
                               {"dir.x/noext", "noext"},
                               {"", ""}})
        EXPECT_EQ(file_extension(path), token) << path;
}

}  // namespace
}  // namespace tarvel
