// Unstaging and discarding a hunk take back exactly the hunk that was shown, byte for byte as
// `git apply -R` of that hunk does, on random edits where a second diff may align lines differently.
#include "git/hunk_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/snapshot_loader.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace tarvel {
namespace {

using testing::TempDir;
using testing::TempRepo;

// Few distinct lines, so that edits leave many equally good alignments.
std::string random_lines(std::mt19937& random, int count) {
    // "a" appears twice in the pool, so it is drawn twice as often as any other line, which makes
    // repeated lines and ambiguous alignments more likely.
    static constexpr std::string_view pool[] = {"a", "b", "{", "}", "", "return x;", "a"};
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(pool[random() % std::size(pool)]) + "\n";
    return text;
}

// Splits the text into lines that keep their '\n', then applies one to four random inserts,
// deletions or replacements; the input must end in '\n', as random_lines output always does.
std::string random_edit(std::mt19937& random, const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
        // A position one past the last line lets an insert append at the end; a delete or replace
        // drawn there does nothing.
        const std::size_t at = random() % (lines.size() + 1);
        switch (random() % 3) {
        case 0:
            // Inserts one to three new lines as a single element, so a later edit at that index
            // removes or replaces all of them together.
            lines.insert(lines.begin() + static_cast<long>(at),
                         random_lines(random, 1 + static_cast<int>(random() % 3)));
            break;
        case 1:
            if (at < lines.size()) lines.erase(lines.begin() + static_cast<long>(at));
            break;
        default:
            if (at < lines.size()) lines[at] = random_lines(random, 1);
            break;
        }
    }
    std::string edited;
    for (const auto& line : lines) edited += line;
    return edited;
}

// The shown hunk as a one-hunk patch, written from the displayed diff itself.
std::string one_hunk_patch(const std::string& path, const FileDiff& file, std::uint64_t hunk) {
    // The file headers git apply needs before the hunk; the hunk lines themselves come from the
    // displayed FileDiff rather than from a fresh diff.
    std::string patch = "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n";
    const DiffHunk& header = file.hunks[hunk];
    // The hunk covers the lines [first_line, end_line) of file.lines, starting with its own header
    // line.
    for (std::uint64_t i = header.first_line; i < header.end_line; ++i) {
        const DiffLine& line = file.lines[i];
        switch (line.kind) {
        case DiffLineKind::HunkHeader: patch += line.text; break;
        case DiffLineKind::Added: patch += "+" + line.text; break;
        case DiffLineKind::Deleted: patch += "-" + line.text; break;
        default: patch += " " + line.text; break;
        }
        // Every patch line must end in '\n'; stored lines that lack one are given one here.
        if (patch.back() != '\n') patch += '\n';
    }
    return patch;
}

struct Shown {
    FileDiff file;
    std::uint64_t hunk = 0;
};

std::optional<Shown> pick_hunk(const TempRepo& repo, bool staged, std::mt19937& random) {
    auto loaded = load_repository_snapshot(repo.path());
    if (!loaded) return std::nullopt;
    auto found = loaded->diff_map.find(DiffKey{"f.txt", staged});
    if (found == loaded->diff_map.end() || found->second.hunks.empty()) return std::nullopt;
    // The seeded generator picks which hunk is tested, so each seed picks the same hunk again on
    // every run.
    const std::uint64_t hunk = random() % found->second.hunks.size();
    return Shown{found->second, hunk};
}

TEST(HunkReverse, MatchesGitApplyReverseOnRandomEdits) {
    int compared = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        TempRepo repo;
        const std::string base = random_lines(random, 24);
        repo.commit_file("f.txt", base, "base");
        const std::string edited = random_edit(random, base);
        // Random edits can cancel out, for example an insert and then a delete at the same place;
        // such seeds are not counted.
        if (edited == base) continue;
        repo.write("f.txt", edited);
        // Even seeds stage the edit and check unstaging against the index; odd seeds leave it
        // unstaged and check discarding against the work tree.
        const bool unstage = seed % 2 == 0;
        if (unstage) repo.git("add f.txt");
        auto shown = pick_hunk(repo, unstage, random);
        ASSERT_TRUE(shown.has_value()) << seed;

        // git's answer, in a copy of the repository.
        TempDir scratch;
        const auto copy = scratch.path() / "copy";
        // git applies the reverse patch in a copy, so the repository handed to the code under test
        // is still in the state that was shown.
        std::filesystem::copy(repo.path(), copy, std::filesystem::copy_options::recursive);
        const std::string patch = one_hunk_patch("f.txt", shown->file, shown->hunk);
        std::ofstream(scratch.path() / "hunk.patch") << patch;
        // With --cached, git apply -R changes only the index, which is what unstaging must match.
        const auto applied = testing::run_in(copy, std::string("git apply ") + (unstage ? "--cached " : "") + "-R " +
                                                       single_quoted((scratch.path() / "hunk.patch").string()));
        ASSERT_EQ(applied.status, 0) << seed << "\n" << patch;
        const std::string expected =
            unstage ? testing::run_in(copy, "git show :f.txt").output : testing::run_in(copy, "cat f.txt").output;

        // The identity is taken from the same FileDiff the patch was written from, so both sides
        // reverse the same hunk.
        const auto identity = hunk_identity(shown->file, shown->hunk);
        ASSERT_TRUE(identity.has_value());
        auto result = unstage ? unstage_hunk(repo.path(), "f.txt", shown->hunk, *identity)
                              : discard_hunk_in_worktree(repo.path(), "f.txt", shown->hunk, *identity);
        ASSERT_TRUE(result.has_value()) << "seed " << seed << ": " << result.error().chain_text() << "\n" << patch;
        EXPECT_EQ(unstage ? repo.git("show :f.txt") : repo.read("f.txt"), expected) << "seed " << seed << "\n" << patch;
        ++compared;
    }
    // At least 31 of the 40 seeds must reach the comparison, so skipped seeds cannot leave the
    // test nearly empty.
    EXPECT_GT(compared, 30);
}

}  // namespace
}  // namespace tarvel
