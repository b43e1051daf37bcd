// A work tree and its git directory on different file systems (a git directory on a tmpfs, a linked
// worktree on a tmpfs): checkout, stash save and discard work as git's do on a copy of the same
// layout, and what a killed run left in the work tree is removed before the next write.
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/stash_ops.hpp"

#include "support/ended_process.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <set>

namespace tarvel {
namespace {

using testing::ended_process;
using testing::run_in;
using testing::TempDir;
using testing::trimmed;

// A tmpfs on this machine, unlike the system temp folder where the other half of each layout goes.
const std::filesystem::path memory_base = "/dev/shm";

std::string git_in(const std::filesystem::path& dir, const std::string& args) {
    auto result = run_in(dir, "git " + args);
    EXPECT_EQ(result.status, 0) << "git " << args << " in " << dir;
    return result.output;
}

void write_file(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// On main: a, gone, x, d/keep, d/old. On topic: a changed, gone and d/old removed, x a folder
// holding x/y, n/new and an executable run.sh added.
void make_history(const std::filesystem::path& work) {
    git_in(work, "config user.name 'Test Author'");
    git_in(work, "config user.email author@example.com");
    for (const char* name : {"a", "gone", "x", "d/keep", "d/old"}) write_file(work / name, std::string(name) + "\n");
    git_in(work, "add -A");
    git_in(work, "commit -q -m base");
    git_in(work, "checkout -q -b topic");
    write_file(work / "a", "topic a\n");
    git_in(work, "rm -q gone x d/old");
    write_file(work / "x/y", "y\n");
    write_file(work / "n/new", "new\n");
    write_file(work / "run.sh", "#!/bin/sh\n");
    ::chmod((work / "run.sh").c_str(), 0755);
    git_in(work, "add -A");
    git_in(work, "commit -q -m topic");
    git_in(work, "checkout -q main");
}

struct Layout {
    std::string_view name;
    std::string_view branch;  // checked out in the work tree, at main's commit
    // Makes the repository with a folder on the disk and one on the tmpfs; returns the work tree.
    std::function<std::filesystem::path(const std::filesystem::path& disk, const std::filesystem::path& memory)> make;
};

const Layout layouts[] = {
    {"git directory on a tmpfs", "main",
     [](const std::filesystem::path& disk, const std::filesystem::path& memory) {
         git_in(disk, "init -q -b main --separate-git-dir=" + single_quoted((memory / "repo.git").string()) + " work");
         make_history(disk / "work");
         return disk / "work";
     }},
    {"linked worktree on a tmpfs", "side",
     [](const std::filesystem::path& disk, const std::filesystem::path& memory) {
         git_in(disk, "init -q -b main main");
         make_history(disk / "main");
         git_in(disk / "main", "branch side main");
         git_in(disk / "main", "worktree add -q " + single_quoted((memory / "linked").string()) + " side");
         return memory / "linked";
     }},
};

// One layout made twice, once for this program and once for git.
struct Copy {
    TempDir disk;
    TempDir memory{memory_base};
    std::filesystem::path work;
    std::filesystem::path git_dir;

    explicit Copy(const Layout& layout) {
        work = layout.make(disk.path(), memory.path());
        git_dir = trimmed(git_in(work, "rev-parse --absolute-git-dir"));
    }
};

dev_t device_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// Fails the test when the layout is not really split over two file systems.
void expect_split(const Copy& copy, const Layout& layout) {
    ASSERT_NE(device_of(copy.work), 0u) << copy.work;
    ASSERT_NE(device_of(copy.work), device_of(copy.git_dir))
        << layout.name << ": " << copy.work << " and " << copy.git_dir
        << " are on one file system; the test needs " << memory_base << " to be a file system of its own (a tmpfs)";
}

// Every file of the work tree but its `.git` file, with its executable bit and content.
std::string work_tree_listing(const std::filesystem::path& work) {
    std::set<std::string> lines;
    for (auto it = std::filesystem::recursive_directory_iterator(work); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        const std::string relative = std::filesystem::relative(it->path(), work).string();
        if (relative == ".git") continue;
        if (it->is_directory()) {
            lines.insert(relative + "/");
            continue;
        }
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        lines.insert(relative + ((info.st_mode & 0100) ? " (x): " : ": ") + read_file(it->path()));
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::set<std::string> our_leftovers(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tarvel-")) names.insert(name);
    }
    return names;
}

// What git shows of the repository from the work tree: HEAD, status and the files.
std::string state_of(const Copy& copy) {
    return git_in(copy.work, "symbolic-ref --short HEAD") + git_in(copy.work, "status --porcelain -uall --ignored") +
           git_in(copy.work, "ls-files -s") + work_tree_listing(copy.work);
}

TEST(TwoFileSystems, CheckoutSwitchesAsGitDoes) {
    for (const Layout& layout : layouts) {
        Copy ours(layout);
        Copy theirs(layout);
        expect_split(ours, layout);
        for (const std::string branch : {std::string("topic"), std::string(layout.branch)}) {
            auto switched = checkout_branch(ours.work, branch);
            ASSERT_TRUE(switched) << layout.name << ", " << branch << ": " << switched.error().chain_text();
            git_in(theirs.work, "checkout -q " + branch);
            EXPECT_EQ(state_of(ours), state_of(theirs)) << layout.name << ", " << branch;
            EXPECT_EQ(our_leftovers(ours.work), std::set<std::string>{}) << layout.name;
            EXPECT_EQ(our_leftovers(ours.git_dir), std::set<std::string>{}) << layout.name;
        }
    }
}

TEST(TwoFileSystems, StashSaveRecordsOneStashAndResetsAsGitDoes) {
    for (const Layout& layout : layouts) {
        Copy ours(layout);
        Copy theirs(layout);
        expect_split(ours, layout);
        for (const Copy* copy : {&ours, &theirs}) {
            write_file(copy->work / "a", "changed a\n");
            write_file(copy->work / "d/keep", "staged keep\n");
            git_in(copy->work, "add d/keep");
            std::filesystem::remove(copy->work / "gone");
        }
        auto saved = save_stash(ours.work, "m");
        ASSERT_TRUE(saved) << layout.name << ": " << saved.error().chain_text();
        git_in(theirs.work, "stash push -q -m m");
        // A second press has nothing left to stash, as with git.
        EXPECT_FALSE(save_stash(ours.work, "m")) << layout.name;
        EXPECT_EQ(git_in(ours.work, "stash list --format=%gs"), git_in(theirs.work, "stash list --format=%gs"))
            << layout.name;
        const std::string trees = "rev-parse stash@{0}^{tree} stash@{0}^2^{tree}";
        EXPECT_EQ(git_in(ours.work, trees), git_in(theirs.work, trees)) << layout.name;
        EXPECT_EQ(state_of(ours), state_of(theirs)) << layout.name;
        EXPECT_EQ(our_leftovers(ours.work), std::set<std::string>{}) << layout.name;
    }
}

// A removal the system refuses (a folder nobody may change) stops the switch after new files are in
// place: they go back, and files, index and HEAD are as they were; the screen is asked to reload.
TEST(TwoFileSystems, AFailedCheckoutPutsEverythingBack) {
    for (const Layout& layout : layouts) {
        Copy copy(layout);
        expect_split(copy, layout);
        const std::string before = state_of(copy);
        const std::string index = read_file(copy.git_dir / "index");
        if (run_in(copy.work, "chattr +i d 2>/dev/null").status != 0) {
            std::cout << layout.name << ": chattr +i is not available here\n";
            continue;
        }
        auto switched = checkout_branch(copy.work, "topic");
        run_in(copy.work, "chattr -i d");
        ASSERT_FALSE(switched.has_value()) << layout.name;
        EXPECT_EQ(switched.error().outermost_text(), "checkout tree for topic") << layout.name;
        EXPECT_TRUE(switched.error().stale()) << layout.name;
        // Read before git's status below refreshes the stat data of the file that was put back.
        EXPECT_EQ(read_file(copy.git_dir / "index"), index) << layout.name;
        EXPECT_EQ(state_of(copy), before) << layout.name;
        EXPECT_EQ(our_leftovers(copy.work), std::set<std::string>{}) << layout.name;
    }
}

TEST(TwoFileSystems, AKilledRunsFilesInTheWorkTreeGoBeforeTheNextWrite) {
    for (const Layout& layout : layouts) {
        Copy copy(layout);
        expect_split(copy, layout);
        const std::string dead = std::to_string(ended_process());
        // A discard killed half way, and a checkout.
        write_file(copy.work / ("tarvel-write-" + dead + "-Ab12Cd"), "half a fi");
        write_file(copy.work / ("tarvel-checkout-" + dead + "-Xy34Zw/new/a"), "a copy");
        // Not ours to remove: another run still in flight, and the user's own files.
        const std::string running = "tarvel-write-1-Rt56Yu";
        write_file(copy.work / running, "in flight");
        write_file(copy.work / "tarvel-write-notes", "mine");
        write_file(copy.work / "tarvel-write-x-y", "mine too");
        write_file(copy.work / "a", "changed\n");
        ASSERT_TRUE(discard_path(copy.work, "a")) << layout.name;
        EXPECT_EQ(read_file(copy.work / "a"), "a\n") << layout.name;
        EXPECT_EQ(our_leftovers(copy.work), (std::set<std::string>{running, "tarvel-write-notes", "tarvel-write-x-y"}))
            << layout.name;
        std::filesystem::remove(copy.work / running);
        write_file(copy.work / ("tarvel-write-" + dead + "-Qw12Er"), "half a fi");
        ASSERT_TRUE(stage_all_paths(copy.work)) << layout.name;
        EXPECT_EQ(git_in(copy.work, "diff --cached --name-only"), "tarvel-write-notes\ntarvel-write-x-y\n")
            << layout.name;
    }
}

}  // namespace
}  // namespace tarvel
