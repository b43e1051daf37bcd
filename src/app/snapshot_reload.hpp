#pragma once
// The reload of a return to the window, run beside it: on a thread of its own the repository's
// signature is taken and compared with that of the picture shown; only when they differ is the
// whole snapshot loaded there. The window keeps answering meanwhile, and the result is put in
// place by the UI thread at its next frame.

#include "app/window_state.hpp"
#include "git/repository_signature.hpp"
#include "git/snapshot_loader.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvel {

// What the status line says when a press made on a picture that changed under it is not acted
// on, or its effect was undone by the reload that changed it.
inline constexpr std::string_view view_changed_text = "the view changed; nothing was done";

// A load with the signature taken just before it.
struct SignedSnapshot {
    LoadedSnapshot loaded;
    std::optional<RepositorySignature> signature;
};

// The signature, then the load it vouches for; the failure when the repository at `path` cannot
// be opened or read.
std::expected<SignedSnapshot, ErrorChain> load_signed_snapshot(const std::filesystem::path& path);

struct ReloadOutcome {
    // Taken at the start; absent when the repository did not open.
    std::optional<RepositorySignature> signature;
    // Loaded because the signature differed from the one shown (or none was known).
    std::optional<LoadedSnapshot> loaded;
    // Why the repository could not be opened or read: it is no longer shown as it was.
    std::optional<ErrorChain> failure;
};

// The checks run and loads made by returns, for the tests and the benchmark to tell them apart.
struct ReloadCounts {
    std::uint64_t checks = 0;  // returns answered
    std::uint64_t loads = 0;   // of them, those that loaded the whole snapshot

    bool operator==(const ReloadCounts&) const = default;
};

class PendingReload {
public:
    // Starts the check of the repository at `root` against `shown` on a thread of its own; absent
    // when no thread can be had.
    static std::optional<PendingReload> start(std::filesystem::path root, std::optional<RepositorySignature> shown,
                                              std::uint64_t generation);
    // The outcome, on the caller's thread and now.
    static ReloadOutcome run(const std::filesystem::path& root, const std::optional<RepositorySignature>& shown);

    bool ready() const;
    // Waits for the thread when it has not finished yet.
    ReloadOutcome take();

    // The snapshot shown when the check started: a reload installed since is newer than its result.
    std::uint64_t generation = 0;
    // The window was left and come back to again while it ran: a change made meanwhile may have
    // come after its signature.
    bool check_again = false;
    // The selected entry (its list and path) and the confirmation when the check started: a
    // press that changed them while it ran is not undone silently by its result.
    std::optional<std::pair<ChangeArea, std::string>> selection;
    PendingConfirmation confirmation;

private:
    std::future<ReloadOutcome> result_;
};

}  // namespace tarvel
