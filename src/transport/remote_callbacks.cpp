/*
 * Implements the libgit2 callbacks that one fetch or push runs through, all sharing one
 * CredentialCallbackState passed as the payload. The credentials callback tries the allowed kinds
 * in a fixed order: helper user and password, SSH agent key, user name, then default. It marks
 * each kind as tried, so a repeated request moves on to the next kind and finally fails. Sideband
 * text is cut into lines by ServerLines, which drops redrawn and pack progress and keeps a bounded
 * head and tail. Each progress callback and the push negotiation check a process-wide stop flag,
 * and the negotiation also runs the caller's check before anything is sent.
 */
#include "transport/remote_callbacks.hpp"

#include "git/printable_text.hpp"

#include "transport/http/credential_helpers.hpp"
#include "transport/http/credential_scope.hpp"
#include "transport/http/secret_text.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace tarvel {

namespace {

// Process-wide and atomic: set from any thread by request_remote_stop and read by the callbacks of
// every running operation. Nothing clears it, so once set, each later fetch or push fails at its
// first progress callback.
std::atomic<bool> stop_requested{false};

// All helpers asked for one callback share this much time.
constexpr std::chrono::seconds helper_time_limit{30};

constexpr const char* no_credential_left = "authentication failed: configure a Git credential helper or SSH agent";

// The message becomes libgit2's last error, so the failed operation reports this text; returning
// GIT_ERROR from a callback aborts the operation.
int refuse(const char* message) {
    git_error_set_str(GIT_ERROR_NONE, message);
    return GIT_ERROR;
}

bool allows(unsigned int allowed, git_credential_t kind) { return (allowed & static_cast<unsigned int>(kind)) != 0; }

bool named(const char* user) { return user != nullptr && user[0] != '\0'; }

// An absent config, an unset key or a failed read all give an empty string, which
// credentials_callback treats as no configured name.
std::string configured_username(git_config* config) {
    const char* value = nullptr;
    if (config == nullptr || git_config_get_string(&value, config, "credential.username") != 0 || value == nullptr)
        return {};
    return value;
}

// The configured Git credential helpers for `url` (with the URL's user name, else
// credential.username); nothing when the URL is not http(s) or no helper answers both.
std::optional<HttpCredentials> user_pass_from_helpers(const char* url, git_config* config) {
    if (url == nullptr || config == nullptr) return std::nullopt;
    auto scope = build_credential_scope(url, config);
    // A scope that fails to build or comes out empty means no helper can serve this URL, so no
    // helper is asked.
    if (!scope || !*scope) return std::nullopt;
    // One deadline, 30 seconds from now, covers all the helpers together, not each one.
    auto answered = ask_credential_helpers(**scope, std::chrono::steady_clock::now() + helper_time_limit);
    if (!answered) return std::nullopt;
    return std::move(*answered);
}

// Every progress callback returns through here, so a stop request aborts the transfer with this
// message at the next piece of progress.
int stop_check() { return remote_stop_requested() ? refuse("remote operation stopped at shut-down") : 0; }

int on_transfer(const git_indexer_progress*, void*) { return stop_check(); }
// Without a payload the text is not recorded, but the stop check still runs.
int on_sideband(const char* text, int length, void* payload) {
    if (payload != nullptr && text != nullptr && length > 0)
        static_cast<CredentialCallbackState*>(payload)->server_lines.add(
            std::string_view(text, static_cast<std::size_t>(length)));
    return stop_check();
}

// The pack machinery's own report ("Counting objects: 100% (3/3), done.", "Total 3 (delta 0), ..."),
// which says nothing about why an operation failed.
bool is_progress(std::string_view line) {
    // A server message such as "policy: tickets required" matches none of the three tests and is
    // kept.
    return line.ends_with(", done.") || line.find("% (") != std::string_view::npos ||
           (line.starts_with("Total ") && line.find("(delta ") != std::string_view::npos);
}
// At most this many bytes of one unended line are kept; the rest of an over-long line is dropped
// until its newline, so a server that never sends one cannot grow memory without bound.
constexpr std::size_t longest_partial = 4096;
int on_pack(int, uint32_t, uint32_t, void*) { return stop_check(); }
int on_push_transfer(unsigned int, unsigned int, size_t, void*) { return stop_check(); }

int on_push_negotiation(const git_push_update** updates, size_t count, void* payload) {
    // The stop is checked first, so a shut-down does not run the caller's check or hook.
    if (int stopped = stop_check(); stopped != 0) return stopped;
    auto& push = static_cast<CredentialCallbackState*>(payload)->push;
    if (!push.before_sending) return 0;
    auto checked = push.before_sending(std::span<const git_push_update* const>(updates, count));
    if (checked) return 0;
    // The whole refusal is kept for the caller, and its chain text also becomes libgit2's error,
    // so the upload stops before anything is sent.
    push.refused = std::move(checked.error());
    return refuse(push.refused->chain_text().c_str());
}

}  // namespace

// libgit2 calls this again after each failed attempt, so the *_tried flags make each kind
// one-shot. For example, a rejected helper password moves the next call on to the SSH agent, then
// the user name, then default, then the refusal. A kind with nothing to offer (no helper answer,
// no user in the URL) is still marked tried and falls through to the next kind in the same call.
int credentials_callback(git_credential** out, const char* url, const char* username_from_url, unsigned int allowed,
                         void* payload) {
    auto& state = *static_cast<CredentialCallbackState*>(payload);
    if (allows(allowed, GIT_CREDENTIAL_USERPASS_PLAINTEXT) && !state.user_pass_tried) {
        state.user_pass_tried = true;
        if (auto answered = user_pass_from_helpers(url, state.config.get())) {
            std::string username(answered->username.view());
            std::string password(answered->password.view());
            const int rc = git_credential_userpass_plaintext_new(out, username.c_str(), password.c_str());
            // The copies exist only to give libgit2 C strings; both are wiped once it has built
            // its credential, whatever rc is.
            wipe_text(username);
            wipe_text(password);
            return rc;
        }
    }
    if (allows(allowed, GIT_CREDENTIAL_SSH_KEY) && !state.ssh_key_tried) {
        state.ssh_key_tried = true;
        // The agent is asked only when the URL names a user; either way this kind is never tried
        // again.
        if (named(username_from_url)) return git_credential_ssh_key_from_agent(out, username_from_url);
    }
    if (allows(allowed, GIT_CREDENTIAL_USERNAME) && !state.username_tried) {
        state.username_tried = true;
        const std::string configured = configured_username(state.config.get());
        // The URL's user name wins over credential.username.
        if (named(username_from_url)) return git_credential_username_new(out, username_from_url);
        if (!configured.empty()) return git_credential_username_new(out, configured.c_str());
    }
    if (allows(allowed, GIT_CREDENTIAL_DEFAULT) && !state.default_tried) {
        state.default_tried = true;
        return git_credential_default_new(out);
    }
    // Reached once every allowed kind is tried or none applies.
    return refuse(no_credential_left);
}

// Lines are built across calls in partial_, since a sideband chunk can end mid-line. A carriage
// return discards the line so far, and a newline hands a nonempty, non-progress line to keep.
// Example: "Compressing 50%\rCompressing 100%\rdone\n" keeps only "done".
void ServerLines::add(std::string_view text) {
    for (char c : text) {
        if (c == '\r') {
            partial_.clear();
        } else if (c == '\n') {
            if (!partial_.empty() && !is_progress(partial_)) keep(std::move(partial_));
            // Cleared after the move, since a moved-from string has unspecified contents.
            partial_.clear();
        } else if (partial_.size() < longest_partial) {
            partial_ += c;
        }
    }
}

// Lines fill head_ until 24 lines or 8192 bytes would be passed. Once any line has gone to tail_,
// head_ takes no more, which keeps the order received. Example: 40 ten-byte lines give 24 in head_
// and the last 8 in tail_, with left_out_ = 8.
void ServerLines::keep(std::string line) {
    if (tail_.empty() && head_.size() < head_lines && head_size_ + line.size() <= head_bytes) {
        head_size_ += line.size();
        head_.push_back(std::move(line));
        return;
    }
    tail_.push_back(std::move(line));
    if (tail_.size() > tail_lines) {
        tail_.pop_front();
        ++left_out_;
    }
}

std::vector<std::string> ServerLines::kept() const {
    std::vector<std::string> cleaned;
    for (const std::string& line : head_) cleaned.push_back(printable_text(line));
    // Gives "(8 more lines)", or "(1 more line)" for one; printable_text is applied here, on
    // output, not when lines are stored.
    if (left_out_ > 0) cleaned.push_back(fmt::format("({} more line{})", left_out_, left_out_ == 1 ? "" : "s"));
    for (const std::string& line : tail_) cleaned.push_back(printable_text(line));
    return cleaned;
}

int push_update_reference_callback(const char* refname, const char* status, void* payload) {
    // A null status is libgit2's sign that the server accepted refname. It is recorded so that the
    // push can check that every reference it sent was reported.
    if (status == nullptr) {
        if (payload != nullptr && refname != nullptr)
            static_cast<CredentialCallbackState*>(payload)->push.reported_ok.emplace_back(refname);
        return 0;
    }
    const std::string message =
        fmt::format("remote rejected {}: {}", printable_text(refname ? refname : ""), printable_text(status));
    return refuse(message.c_str());
}

git_remote_callbacks fetch_callbacks(CredentialCallbackState& state) {
    git_remote_callbacks callbacks = GIT_REMOTE_CALLBACKS_INIT;
    callbacks.credentials = credentials_callback;
    callbacks.sideband_progress = on_sideband;
    callbacks.transfer_progress = on_transfer;
    // The callbacks get &state as a pointer, so state must outlive the operation that uses them.
    callbacks.payload = &state;
    return callbacks;
}

git_remote_callbacks push_callbacks(CredentialCallbackState& state) {
    git_remote_callbacks callbacks = fetch_callbacks(state);
    // Push adds pack and upload progress (both checking the stop), the per-reference verdict and
    // the check before sending.
    callbacks.pack_progress = on_pack;
    callbacks.push_transfer_progress = on_push_transfer;
    callbacks.push_update_reference = push_update_reference_callback;
    callbacks.push_negotiation = on_push_negotiation;
    return callbacks;
}

void request_remote_stop() { stop_requested.store(true); }

bool remote_stop_requested() { return stop_requested.load(); }

}  // namespace tarvel
