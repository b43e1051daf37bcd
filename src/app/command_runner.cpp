#include "app/command_runner.hpp"

#include "app/app_state.hpp"
#include "git/printable_text.hpp"

#include "message_bundles.hpp"

#include <vesk_i18n/i18n.hpp>

namespace tarvel {

namespace {

// Enough for a server's last lines under their contexts, short enough for a card.
constexpr std::size_t detail_code_points = 2000;

}  // namespace

std::string failure_text(const ErrorChain& failure, FailureOrigin origin) {
    if (origin == FailureOrigin::Local) return printable_text(failure.outermost_text());
    return printable_text(failure.chain_text());
}

std::string failure_detail_text(const ErrorChain& failure) {
    return printable_text(failure.chain_text(), {.max_code_points = detail_code_points});
}

void show_failure(AppState& app, ErrorChain failure, FailureOrigin origin) {
    app.status_message = failure_text(failure, origin);
    app.status_failure = std::move(failure);
}

void clear_status(AppState& app) {
    app.status_message.reset();
    app.status_failure.reset();
    app.status_outlives_remote_job = false;
}

bool refuse_while_remote_busy(AppState& app) {
    // A token job whose outcome has arrived only waits for its poll: it is finished for the user.
    if (!app.remote_job || !app.remote_job->waiting()) return false;
    show_failure(app, busy_refusal().error(), FailureOrigin::Local);
    app.status_outlives_remote_job = true;
    return true;
}

std::unexpected<ErrorChain> busy_refusal() {
    return std::unexpected(ErrorChain::message(vesk_i18n::I18nManager::lookup(kGitRemoteBusy)));
}

ControlOutcome set_status_from_result(AppState& app, const std::expected<void, ErrorChain>& result) {
    if (result) {
        clear_status(app);
        refresh_snapshot(app);
        return {};
    }
    // Something changed before the failure, or the file changed since it was shown: the lists must
    // show the repository as it is now, for the user to see what happened and act on it.
    if (result.error().stale()) refresh_snapshot(app);
    show_failure(app, result.error(), FailureOrigin::Local);
    return std::unexpected(result.error());
}

}  // namespace tarvel
