#pragma once
// The libgit2 remote callbacks of one fetch or push: credentials for libgit2's own transports, the
// server's verdict on each pushed reference, and the stop request at shut-down.

#include "git/error_chain.hpp"
#include "git/git_handles.hpp"

#include <git2.h>

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// The server's progress and message lines (the sideband) of one operation. Progress that redraws
// itself (ended by a carriage return) is passed over; the whole message is kept for a failure to
// say what the server said ("policy: tickets required"). A refusal puts its reason first, so a
// message too long to keep whole keeps its first lines and its last few, with a count of the ones
// left out between them.
class ServerLines {
public:
    static constexpr std::size_t head_lines = 24;
    static constexpr std::size_t head_bytes = 8192;
    static constexpr std::size_t tail_lines = 8;

    void add(std::string_view text);
    // The kept lines, oldest first, each cleaned for showing. A line not yet ended is left out: a
    // transfer cut short leaves a piece of progress there.
    std::vector<std::string> kept() const;

private:
    void keep(std::string line);

    std::string partial_;
    std::vector<std::string> head_;
    std::size_t head_size_ = 0;
    std::deque<std::string> tail_;
    std::size_t left_out_ = 0;
};

// What one push learns from the server and asks before it sends anything.
struct PushProgress {
    // Runs once the remote's references are known and before anything is sent (the pre-push hook);
    // a failure stops the push and is kept in `refused`.
    std::function<std::expected<void, ErrorChain>(std::span<const git_push_update* const>)> before_sending;
    std::optional<ErrorChain> refused;
    std::vector<std::string> reported_ok;  // the server's references it reported updated
};

// What the credentials callback of one operation keeps; each kind is tried at most once.
struct CredentialCallbackState {
    ConfigHandle config;  // a snapshot: libgit2 refuses string reads on the live configuration
    bool user_pass_tried = false;
    bool ssh_key_tried = false;
    bool username_tried = false;
    bool default_tried = false;
    ServerLines server_lines{};
    PushProgress push{};
};

int credentials_callback(git_credential** out, const char* url, const char* username_from_url,
                         unsigned int allowed_types, void* payload);

// A reference the server answered with a status text fails the push with "remote rejected {}: {}";
// one it reported ok is noted in the payload (a CredentialCallbackState, when given).
int push_update_reference_callback(const char* refname, const char* status, void* payload);

// Callbacks for a fetch: credentials, and the transfer callbacks that stop at shut-down.
git_remote_callbacks fetch_callbacks(CredentialCallbackState& state);
// Callbacks for a push: the fetch ones, the check before sending and the reference verdict.
git_remote_callbacks push_callbacks(CredentialCallbackState& state);

// From now on every running fetch or push is asked to stop (its transfer callbacks fail).
void request_remote_stop();
bool remote_stop_requested();

}  // namespace tarvel
