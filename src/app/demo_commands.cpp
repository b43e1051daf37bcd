#include "app/demo_commands.hpp"

#include "app/selection.hpp"
#include "app/view_commands.hpp"
#include "git/local_ops.hpp"
#include "git/text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string_view>
#include <utility>

namespace tarvel {

namespace {

// Text up to the first line feed, without a carriage return before it.
std::string first_line(std::string_view text) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

std::int64_t seconds_since_epoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The HEAD and branch labels move from the old first row to the new one.
void move_head_labels(RepoSnapshot& snapshot, CommitRecord& commit) {
    if (!snapshot.history.empty()) {
        commit.parents.push_back(snapshot.history.front().id);
        std::erase_if(snapshot.history.front().refs, [&](const RefLabel& label) {
            return label.kind == RefKind::Head || label.name == snapshot.head;
        });
    }
    commit.refs = {{"HEAD", RefKind::Head}, {snapshot.head, RefKind::Branch}};
}

}  // namespace

std::string demo_commit_id(std::size_t history_rows) {
    return fmt::format("{:07x}", static_cast<std::uint64_t>(history_rows) * 503 + 2576);
}

void move_demo_change(AppState& app, ChangeArea area, std::uint64_t index) {
    auto& from = change_list(app.snapshot, area);
    if (index < from.size()) {
        ChangeEntry entry = std::move(from[index]);
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(index));
        const ChangeArea to = area == ChangeArea::Staged ? ChangeArea::Unstaged : ChangeArea::Staged;
        entry.area = to;
        if (area == ChangeArea::Untracked) entry.kind = ChangeKind::Added;
        change_list(app.snapshot, to).push_back(std::move(entry));
    }
    select_first_change(app);
}

void stage_all_in_memory(AppState& app) {
    RepoSnapshot& snapshot = app.snapshot;
    for (ChangeEntry& entry : snapshot.unstaged) {
        entry.area = ChangeArea::Staged;
        snapshot.staged.push_back(std::move(entry));
    }
    for (ChangeEntry& entry : snapshot.untracked) {
        entry.area = ChangeArea::Staged;
        entry.kind = ChangeKind::Added;
        snapshot.staged.push_back(std::move(entry));
    }
    snapshot.unstaged.clear();
    snapshot.untracked.clear();
    select_first_change(app);
}

void unstage_all_in_memory(AppState& app) {
    RepoSnapshot& snapshot = app.snapshot;
    for (ChangeEntry& entry : snapshot.staged) {
        entry.area = ChangeArea::Unstaged;
        snapshot.unstaged.push_back(std::move(entry));
    }
    snapshot.staged.clear();
    select_first_change(app);
}

void commit_in_memory(AppState& app, const std::string& text) {
    RepoSnapshot& snapshot = app.snapshot;
    CommitRecord commit;
    commit.files = std::exchange(snapshot.staged, {});
    commit.id = demo_commit_id(snapshot.history.size());
    commit.summary = first_line(text);
    const auto feed = text.find('\n');
    if (feed != std::string::npos)
        commit.body = std::string(trim_unicode_space(std::string_view(text).substr(feed + 1)));
    commit.author_name = snapshot.user_name;
    commit.author_email = snapshot.user_email;
    commit.relative_time = "just now";
    commit.time = seconds_since_epoch();
    commit.lane = 0;
    move_head_labels(snapshot, commit);
    snapshot.history.insert(snapshot.history.begin(), std::move(commit));
    app.history_graph = assign_history_lanes(snapshot.history);
    snapshot.graph_width = app.history_graph.width;
    focus_text_input(app, InputFocus::None);
    select_first_change(app);
}

void press_remote_in_memory(AppState& app, RemoteKind kind) {
    for (BranchRecord& branch : app.snapshot.branches) {
        if (!branch.is_head) continue;
        if (kind == RemoteKind::Push) branch.ahead = 0;
        else if (kind == RemoteKind::Pull) branch.behind = 0;
        return;
    }
}

}  // namespace tarvel
