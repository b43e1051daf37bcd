#pragma once
// The program's two built-in message bundles. Only the three remote-operation messages are
// localised; everything else the program says is plain English.
#include <vesk_i18n/i18n.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

inline constexpr std::string_view kFallbackLocale = "en-US";

inline constexpr std::string_view kGitRemoteRunning = "git-remote-running";
inline constexpr std::string_view kGitRemoteBusy = "git-remote-busy";
inline constexpr std::string_view kGitRemoteWorkerStopped = "git-remote-worker-stopped";

inline constexpr std::string_view kEnUsBundle =
    "git-remote-running = Working with remote…\n"
    "git-remote-busy = Wait for the current remote operation to finish.\n"
    "git-remote-worker-stopped = The remote worker stopped unexpectedly. Check repository state before retrying.\n";

inline constexpr std::string_view kDeDeBundle =
    "git-remote-running = Remote-Vorgang läuft…\n"
    "git-remote-busy = Warte, bis der aktuelle Remote-Vorgang abgeschlossen ist.\n"
    "git-remote-worker-stopped = Der Remote-Prozess wurde unerwartet beendet. Prüfe den Repository-Zustand vor einem "
    "erneuten Versuch.\n";

// In installation order: en-US, then de-DE.
inline std::vector<vesk_i18n::Bundle> message_bundles() {
    return {{"en-US", std::string(kEnUsBundle)}, {"de-DE", std::string(kDeDeBundle)}};
}

inline std::expected<void, vesk_i18n::I18nError> install_message_bundles() {
    return vesk_i18n::I18nManager::install_system(std::string(kFallbackLocale), message_bundles());
}

}  // namespace tarvel
