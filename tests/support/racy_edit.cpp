#include "support/racy_edit.hpp"

#include "git/shell_quote.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

namespace tarvel::testing {

namespace {

void set_mtime(const std::filesystem::path& file, std::time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

}  // namespace

void make_racy_edit(const std::filesystem::path& dir, const std::string& file, std::string_view content,
                    EditTime when) {
    ASSERT_EQ(run_in(dir, "git config core.trustctime false").status, 0);
    const std::time_t second = std::time(nullptr) - 100;
    const std::filesystem::path path = dir / file;
    set_mtime(path, second, 0);
    ASSERT_EQ(run_in(dir, "git update-index -q --refresh >/dev/null; true").status, 0);
    set_mtime(dir / ".git/index", second, 500'000'000);
    {
        // Rewritten in place: the inode, which git also compares, stays the entry's.
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ASSERT_EQ(std::filesystem::file_size(path), content.size()) << "the edit must keep the size";
    set_mtime(path, second, when == EditTime::AfterIndex ? 500'001'000 : 0);
}

void copy_repository(const std::filesystem::path& from, const std::filesystem::path& to) {
    ASSERT_EQ(run_in(from, "cp -a . " + single_quoted(to.string())).status, 0);
}

}  // namespace tarvel::testing
