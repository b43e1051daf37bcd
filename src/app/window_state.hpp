#pragma once
// What the window shows and what it waits for: the screen, the text input holding the keyboard,
// and a destructive click waiting for its second click.
#include "git/hunk_identity.hpp"
#include "git/repo_snapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

enum class Screen : std::uint8_t { Changes = 0, History = 1, Branches = 2 };

enum class InputFocus : std::uint8_t { CommitMessage = 0, BranchName = 1, RepoPath = 2, None = 255 };

enum class ConfirmationKind : std::uint64_t { DiscardFile = 0, DiscardHunk = 1, None = 2 };

// The confirmation also records what it confirms, so a second click acts only on the file
// (and hunk) the first click was about; anything else cancels or refuses it.
struct PendingConfirmation {
    ConfirmationKind kind = ConfirmationKind::None;
    std::uint64_t index = 0;  // the hunk's index in the file's diff; unused otherwise
    ChangeArea area = ChangeArea::Unstaged;
    std::string path;
    std::optional<HunkIdentity> hunk;
    // A file shown without its text: the blob id of its bytes at the first click.
    std::optional<std::string> file_content;

    static PendingConfirmation none() { return {}; }
    static PendingConfirmation discard_file(ChangeArea area, std::string path,
                                            std::optional<std::string> content = std::nullopt) {
        return {ConfirmationKind::DiscardFile, 0, area, std::move(path), std::nullopt, std::move(content)};
    }
    static PendingConfirmation discard_hunk(ChangeArea area, std::string path, std::uint64_t index, HunkIdentity hunk) {
        return {ConfirmationKind::DiscardHunk, index, area, std::move(path), hunk, std::nullopt};
    }

    bool is_none() const { return kind == ConfirmationKind::None; }
    bool confirms_file(ChangeArea selected_area, std::string_view selected_path) const {
        return kind == ConfirmationKind::DiscardFile && area == selected_area && path == selected_path;
    }
    bool confirms_hunk(ChangeArea selected_area, std::string_view selected_path, std::uint64_t hunk_index,
                       const HunkIdentity& shown) const {
        return kind == ConfirmationKind::DiscardHunk && area == selected_area && path == selected_path &&
               index == hunk_index && hunk == shown;
    }
    bool operator==(const PendingConfirmation&) const = default;
};

}  // namespace tarvel
