#include "app/command_runner.hpp"

#include "app/app_state.hpp"
#include "git/printable_text.hpp"

#include "message_bundles.hpp"

#include <vesk_ui/i18n.hpp>

namespace tarvel {

std::string failure_text(const ErrorChain& failure, FailureOrigin origin) {
    if (origin == FailureOrigin::Local) return failure.outermost_text();
    return printable_text(failure.chain_text());
}

bool refuse_while_remote_busy(AppState& app) {
    // A token job whose outcome has arrived only waits for its poll: it is finished for the user.
    if (!app.remote_job || !app.remote_job->waiting()) return false;
    app.status_message = vesk_ui::i18n::I18nManager::lookup(kGitRemoteBusy);
    return true;
}

std::unexpected<std::string> busy_refusal(const AppState& app) {
    return std::unexpected(app.status_message.value_or(std::string()));
}

ControlOutcome set_status_from_result(AppState& app, const std::expected<void, ErrorChain>& result) {
    if (result) {
        app.status_message.reset();
        refresh_snapshot(app);
        return {};
    }
    // Something changed before the failure, or the file changed since it was shown: the lists must
    // show the repository as it is now, for the user to see what happened and act on it.
    if (result.error().stale()) refresh_snapshot(app);
    app.status_message = failure_text(result.error(), FailureOrigin::Local);
    return std::unexpected(*app.status_message);
}

}  // namespace tarvel
