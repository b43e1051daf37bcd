#include "transport/smart_subtransport.hpp"

#include "git/text.hpp"
#include "transport/error_handover.hpp"
#include "transport/shallow_fetch.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

namespace {

enum class Mode : std::uint8_t { Stateful, StatelessRpc };

struct SubtransportState;

// libgit2 holds the C struct; it is the first member, so libgit2's pointer is this struct's.
struct StreamGlue {
    git_smart_subtransport_stream base;
    struct StreamState* state;
};

struct StreamState {
    std::unique_ptr<TransportStream> stream;
    SubtransportState* owner;  // null once the subtransport was freed
    Mode mode;
    SmartService service;
};

struct SubtransportGlue {
    git_smart_subtransport base;
    SubtransportState* state;
};

struct SubtransportState {
    std::unique_ptr<SmartSubtransport> subtransport;
    Mode mode;
    StreamGlue* listing_stream = nullptr;  // what a stateful service call reuses
    std::vector<StreamGlue*> open_streams;
    AdvertisementScan listing;  // what the server said of itself, for a shallow fetch
};

int stream_read(git_smart_subtransport_stream* base, char* buffer, size_t size, size_t* bytes_read) {
    auto* glue = reinterpret_cast<StreamGlue*>(base);
    *bytes_read = 0;
    auto got = glue->state->stream->read(std::span<char>(buffer, size));
    if (!got) return hand_over_stream_failure(got.error());
    *bytes_read = std::min(*got, size);
    StreamState& state = *glue->state;
    if (is_listing_service(state.service) && state.owner && !state.owner->listing.done()) {
        AdvertisementScan& listing = state.owner->listing;
        listing.feed(std::string_view(buffer, *bytes_read));
        if (listing.requires_protocol_v2())
            return hand_over_to_libgit2(program_failure(
                "the server requires Git protocol version 2, which this program does not speak; use git " +
                std::string(state.service == SmartService::UploadPackList ? "fetch" : "push")));
        if (listing.remote_is_shallow())
            return hand_over_to_libgit2(program_failure(
                state.service == SmartService::UploadPackList
                    ? "the remote repository is shallow and cannot be fetched from here; fetch with git fetch"
                    : "the remote repository is shallow and cannot be pushed to from here; push with git push"));
    }
    return 0;
}

// A download into a shallow clone: libgit2's request gets git's shallow lines and haves.
std::optional<int> rewrite_shallow_request(StreamState& state, std::string_view bytes) {
    const ShallowFetch* fetch = published_shallow_fetch();
    const bool upload = state.service == SmartService::UploadPackList || state.service == SmartService::UploadPack;
    if (fetch == nullptr || !upload || bytes.size() < 9 || bytes.substr(4, 5) != "want ") return std::nullopt;
    if (state.owner == nullptr || (!fetch->cut.empty() && !state.owner->listing.supports_shallow()))
        return hand_over_to_libgit2(program_failure("Server does not support shallow clients"));
    auto request = shallow_fetch_request(bytes, *fetch);
    if (!request) return hand_over_to_libgit2(program_failure(request.error()));
    auto written = write_all(*state.stream, std::span<const char>(request->data(), request->size()));
    return written ? 0 : hand_over_stream_failure(written.error());
}

// At disconnect libgit2 says goodbye on a stateful stream with a lone flush packet and ignores
// whether it arrived.
bool is_goodbye(const StreamState& state, std::string_view bytes) {
    return state.mode == Mode::Stateful && bytes == "0000";
}

int stream_write(git_smart_subtransport_stream* base, const char* buffer, size_t length) {
    auto* glue = reinterpret_cast<StreamGlue*>(base);
    if (const auto rewritten = rewrite_shallow_request(*glue->state, std::string_view(buffer, length)))
        return *rewritten;
    auto written = write_all(*glue->state->stream, std::span<const char>(buffer, length));
    if (written) return 0;
    // A remote that hung up after its last word must not replace the error that ended the
    // operation (a rejected push, say) with its own.
    if (is_goodbye(*glue->state, std::string_view(buffer, length))) return GIT_ERROR;
    return hand_over_stream_failure(written.error());
}

void stream_free(git_smart_subtransport_stream* base) {
    auto* glue = reinterpret_cast<StreamGlue*>(base);
    if (SubtransportState* owner = glue->state->owner) {
        if (owner->listing_stream == glue) owner->listing_stream = nullptr;
        std::erase(owner->open_streams, glue);
    }
    delete glue->state;
    delete glue;
}

StreamGlue* new_stream(SubtransportGlue& sub, std::unique_ptr<TransportStream> stream, SmartService service) {
    auto* glue = new StreamGlue{};
    glue->base.subtransport = &sub.base;
    glue->base.read = stream_read;
    glue->base.write = stream_write;
    glue->base.free = stream_free;
    glue->state = new StreamState{std::move(stream), sub.state, sub.state->mode, service};
    sub.state->open_streams.push_back(glue);
    return glue;
}

int subtransport_action(git_smart_subtransport_stream** out, git_smart_subtransport* base, const char* url,
                        git_smart_service_t action) {
    *out = nullptr;
    auto& sub = *reinterpret_cast<SubtransportGlue*>(base);
    SubtransportState& state = *sub.state;
    if (action < GIT_SERVICE_UPLOADPACK_LS || action > GIT_SERVICE_RECEIVEPACK)
        return hand_over_to_libgit2(program_failure("unknown Git service requested"));
    const auto service = static_cast<SmartService>(action);
    if (url == nullptr || !is_valid_utf8(url))
        return hand_over_to_libgit2(program_failure("remote URL is not valid UTF-8"));
    if (state.mode == Mode::Stateful && !is_listing_service(service)) {
        if (state.listing_stream == nullptr)
            return hand_over_to_libgit2(program_failure("no open stream for the Git service"));
        *out = &state.listing_stream->base;
        return 0;
    }
    auto stream = state.subtransport->action(url, service);
    if (!stream) return hand_over_to_libgit2(stream.error());
    StreamGlue* glue = new_stream(sub, std::move(*stream), service);
    if (state.mode == Mode::Stateful) state.listing_stream = glue;
    *out = &glue->base;
    return 0;
}

int subtransport_close(git_smart_subtransport* base) {
    auto& sub = *reinterpret_cast<SubtransportGlue*>(base);
    auto closed = sub.state->subtransport->close();
    return closed ? 0 : hand_over_to_libgit2(closed.error());
}

void subtransport_free(git_smart_subtransport* base) {
    auto* sub = reinterpret_cast<SubtransportGlue*>(base);
    // A stream libgit2 still holds must not reach back into freed state.
    for (StreamGlue* stream : sub->state->open_streams) stream->state->owner = nullptr;
    delete sub->state;
    delete sub;
}

struct PendingSubtransport {
    std::unique_ptr<SmartSubtransport> subtransport;
    Mode mode;
};

int make_subtransport(git_smart_subtransport** out, git_transport*, void* param) {
    auto& pending = *static_cast<PendingSubtransport*>(param);
    auto* glue = new SubtransportGlue{};
    glue->base.action = subtransport_action;
    glue->base.close = subtransport_close;
    glue->base.free = subtransport_free;
    glue->state = new SubtransportState{std::move(pending.subtransport), pending.mode, nullptr, {}, {}};
    *out = &glue->base;
    return 0;
}

std::expected<TransportHandle, LibraryError> smart_transport(git_remote* owner, PendingSubtransport pending) {
    // libgit2 calls make_subtransport before it returns, so the definition may live on the stack.
    git_smart_subtransport_definition definition{make_subtransport, pending.mode == Mode::StatelessRpc ? 1u : 0u,
                                                 &pending};
    git_transport* transport = nullptr;
    if (int rc = git_transport_smart(&transport, owner, &definition); rc < 0)
        return std::unexpected(last_library_error(rc));
    return TransportHandle(transport);
}

}  // namespace

std::expected<TransportHandle, LibraryError> stateful_smart_transport(git_remote* owner,
                                                                      std::unique_ptr<SmartSubtransport> subtransport) {
    return smart_transport(owner, PendingSubtransport{std::move(subtransport), Mode::Stateful});
}

std::expected<TransportHandle, LibraryError> stateless_smart_transport(
    git_remote* owner, std::unique_ptr<SmartSubtransport> subtransport) {
    return smart_transport(owner, PendingSubtransport{std::move(subtransport), Mode::StatelessRpc});
}

}  // namespace tarvel
