#include "ui/diff_rows.hpp"
#include "git/remote_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel {
namespace {

using K = DiffLineKind;

FileDiff diff_of(const std::vector<K>& kinds) {
    FileDiff diff;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        diff.lines.push_back({"line " + std::to_string(i), {}, {}, 0, kinds[i]});
    return diff;
}

constexpr std::nullopt_t none = std::nullopt;

TEST(SplitRows, PairsDeletedRunsWithTheAddedRunAfterThem) {
    struct Case {
        const char* name;
        std::vector<K> kinds;
        std::vector<SplitRow> rows;
    };
    const Case cases[] = {
        {"three deleted, one added: the added line pairs with the first",
         {K::HunkHeader, K::Deleted, K::Deleted, K::Deleted, K::Added},
         {{0, 0}, {1, 4}, {2, none}, {3, none}}},
        {"added only: empty left side", {K::HunkHeader, K::Added, K::Added}, {{0, 0}, {none, 1}, {none, 2}}},
        {"one deleted, three added", {K::Deleted, K::Added, K::Added, K::Added}, {{0, 1}, {none, 2}, {none, 3}}},
        {"context between runs keeps them apart",
         {K::Deleted, K::Context, K::Added, K::Deleted},
         {{0, none}, {1, 1}, {none, 2}, {3, none}}},
        {"added before deleted does not pair", {K::Added, K::Deleted}, {{none, 0}, {1, none}}},
        {"meta and headers stand on both sides", {K::Meta, K::Meta, K::HunkHeader}, {{0, 0}, {1, 1}, {2, 2}}},
        {"empty diff", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_rows(diff_of(c.kinds)), c.rows) << c.name;
}

std::vector<std::string> texts(const std::vector<CodeRun>& runs) {
    std::vector<std::string> out;
    for (const CodeRun& run : runs) out.push_back(run.text);
    return out;
}

TEST(CodeRuns, SpansEndAtTheEndMarkerAndSkipCutsInsideCharacters) {
    // "aé b": 'é' takes bytes 1 and 2.
    const std::string text = "a\xc3\xa9 b";
    struct Case {
        const char* name;
        std::vector<HighlightSpan> spans;
        std::vector<std::string> drawn;
    };
    const Case cases[] = {
        {"spans cover the line", {{0, 1, 0}, {1, 3, 4}, {3, 5, 12}}, {"a", "\xc3\xa9", " b"}},
        {"a span ending inside é is dropped, the next drawn right after", {{0, 2, 0}, {2, 3, 4}, {3, 5, 1}}, {" b"}},
        {"class 255 ends the line", {{0, 1, 0}, {1, 1, 255}, {1, 5, 1}}, {"a"}},
        {"a span past the end is dropped", {{0, 1, 0}, {1, 9, 1}}, {"a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(code_runs(text, c.spans, false)), c.drawn) << c.name;
}

TEST(CodeRuns, TabsExpandToTheirStopAndBlanksShowAsMarkers) {
    struct Case {
        const char* name;
        std::string text;
        bool whitespace;
        std::vector<CodeRun> runs;
    };
    const Case cases[] = {
        {"tab at column 0 takes 8", "\tx", false, {{"        x", plain_run, false, 9}}},
        {"tab after 3 columns takes 5", "abc\tx", false, {{"abc     x", plain_run, false, 9}}},
        {"blanks as markers",
         "a b\tc",
         true,
         {{"a", plain_run, false, 1},
          {"·", plain_run, true, 1},
          {"b", plain_run, false, 1},
          {"→    ", plain_run, true, 5},
          {"c", plain_run, false, 1}}},
        {"no blanks, nothing changes", "x+=1;", true, {{"x+=1;", plain_run, false, 5}}},
        {"wide characters take two columns", "日本", false, {{"日本", plain_run, false, 4}}},
        {"bytes that start no character are still drawn", "\x80x\xff", false, {{"\x80x\xff", plain_run, false, 3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(plain_code_runs(c.text, c.whitespace), c.runs) << c.name;
}

TEST(CodeRuns, WrapBreaksAtTheColumnLimitWithoutSplittingCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t columns;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"fits", "abcd", 4, {"abcd"}},
        {"one past the limit", "abcde", 4, {"abcd", "e"}},
        {"empty line is one row", "", 4, {""}},
        {"a wide character that would straddle moves down", "abc日", 4, {"abc", "日"}},
        {"an expanded tab breaks like blanks", "ab\tc", 4, {"ab  ", "    ", "c"}},
        {"width 0 counts as 1", "ab", 0, {"a", "b"}},
    };
    for (const Case& c : cases) {
        const auto wrapped = wrap_code_runs(plain_code_runs(c.text, false), c.columns);
        std::vector<std::string> rows;
        for (const auto& row : wrapped) {
            std::string joined;
            for (const CodeRun& run : row) joined += run.text;
            rows.push_back(joined);
        }
        EXPECT_EQ(rows, c.rows) << c.name;
        // The row count the layout reserves is what the painter draws.
        EXPECT_EQ(wrapped_row_count(c.text, c.columns), c.rows.size()) << c.name;
    }
}

TEST(CodeRuns, DisplayColumnsAndRowStarts) {
    EXPECT_EQ(display_columns(""), 0u);
    EXPECT_EQ(display_columns("a\tb"), 9u);
    EXPECT_EQ(display_columns("한글"), 4u);
    EXPECT_EQ(row_starts({1, 3, 1}), (std::vector<std::size_t>{0, 1, 4, 5}));
    EXPECT_EQ(row_starts({}), (std::vector<std::size_t>{0}));
}

TEST(RemoteUrl, SecretsAreMaskedAndEverythingElseStays) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"https://user:secret@example.com/repo.git", "https://user:***@example.com/repo.git"},
        {"https://user:p@ss@example.com/repo.git", "https://user:***@example.com/repo.git"},
        {"ssh://git:hunter2@host:2222/srv/repo", "ssh://git:***@host:2222/srv/repo"},
        {"https://:token@example.com", "https://:***@example.com"},
        {"https://ghp_TOKEN123@127.0.0.1:1/x.git", "https://***@127.0.0.1:1/x.git"},
        {"HTTP://user@example.com/repo.git", "HTTP://***@example.com/repo.git"},
        {"https://user:@example.com/repo.git", "https://***@example.com/repo.git"},
        {"ssh://git@host/srv/repo", "ssh://git@host/srv/repo"},
        {"https://example.com/a:b@c", "https://example.com/a:b@c"},
        {"https://host:8443/repo?x=a@b", "https://host:8443/repo?x=***"},
        {"https://127.0.0.1:1/r.git?access_token=QTOKEN", "https://127.0.0.1:1/r.git?access_token=***"},
        {"https://host/r.git?a=1&TOKEN&&b=#frag", "https://host/r.git?a=***&***&&b=***#frag"},
        {"https://host/r.git#x?y=1", "https://host/r.git#x?y=1"},
        {"https://host?k=v", "https://host?k=***"},
        {"file:///srv/a?b=c", "file:///srv/a?b=c"},
        {"git@github.com:owner/repo.git", "git@github.com:owner/repo.git"},
        {"/srv/git/repo.git", "/srv/git/repo.git"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(masked_remote_url(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace tarvel
