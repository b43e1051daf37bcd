#pragma once
// An edit git sees only by its content: made in the same second as the index was written, so the
// file's stat data still matches its entry at git's granularity (seconds).

#include "support/temp_repo.hpp"

#include <string>
#include <string_view>

namespace tarvel::testing {

// Where the edited file's modification time lands.
enum class EditTime {
    AfterIndex,  // a microsecond after the index was written, in the same second
    EntryTime,   // exactly the time its entry records, as a tool that keeps times leaves it
};

// Rewrites the committed, unmodified `file` of `dir` with `content` of the same size, so that its
// entry is racily clean: its times a hundred seconds back, its entry refreshed to them, the index
// file dated to that same second, then the edit. core.trustctime is turned off so that the change
// time, which no tool can set, does not give the edit away.
void make_racy_edit(const std::filesystem::path& dir, const std::string& file, std::string_view content,
                    EditTime when);

// A copy of the repository at `from` into `to`, times kept, for git to act on the same state.
void copy_repository(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarvel::testing
