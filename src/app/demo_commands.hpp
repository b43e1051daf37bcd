#pragma once
// The in-memory counterparts of the commands in demonstration mode (no repository path): the
// file moves, stage and unstage all, the commit and the remote buttons.

#include "app/app_state.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvel {

// Moves the entry to the other list (an untracked one becomes Added).
void move_demo_change(AppState& app, ChangeArea area, std::uint64_t index);
void stage_all_in_memory(AppState& app);
void unstage_all_in_memory(AppState& app);
// Makes a history row of the staged entries with `text` as its message.
void commit_in_memory(AppState& app, const std::string& text);
// Push clears the current branch's ahead count, Pull its behind count; Fetch changes nothing.
void press_remote_in_memory(AppState& app, RemoteKind kind);

// The id a demonstration commit gets after `history_rows` rows: 7 lower-case hex digits.
std::string demo_commit_id(std::size_t history_rows);

}  // namespace tarvel
