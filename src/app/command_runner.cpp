#include "app/command_runner.hpp"

#include "app/tarvel_app.hpp"

#include "message_bundles.hpp"

#include <vesk_ui/i18n.hpp>

namespace tarvel {

bool refuse_while_remote_busy(TarvelApp& app) {
    // A token job whose outcome has arrived only waits for its poll: it is finished for the user.
    if (!app.remote_job || !app.remote_job->waiting()) return false;
    app.status_message = vesk_ui::i18n::I18nManager::lookup(kGitRemoteBusy);
    return true;
}

}  // namespace tarvel
