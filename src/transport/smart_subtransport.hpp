#pragma once
// The program's side of libgit2's smart transport: a subtransport hands libgit2 one
// TransportStream per service call, and libgit2 speaks the Git protocol over it.
//
// How libgit2 1.5.1 really calls a subtransport, which the adapter behind these functions absorbs:
// - stateful (SSH): close (nothing open yet), then a listing action that opens the stream, then
//   the matching service action, and at disconnect one more upload-pack action (even after a
//   push) through which libgit2 writes its goodbye "0000". Every non-listing action gets the
//   stream of the preceding listing action; without one it fails with the generic code. libgit2
//   frees that stream once, before it calls close, and calls close three times in all;
// - stateless RPC (HTTP): close first, then one action per request, each with a new stream that
//   is freed before the next action or at close.
// A URL that is not valid UTF-8 is refused before the subtransport sees it. During a download into
// a repository the adapter also completes libgit2's fetch request with the haves (and a shallow
// clone's cut) worked out beforehand (transport/shallow_fetch.hpp), for every transport alike.

#include "git/error_chain.hpp"
#include "transport/transport_stream.hpp"

#include <git2.h>
#include <git2/sys/transport.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

namespace tarvel {

enum class SmartService : std::uint8_t {
    UploadPackList = GIT_SERVICE_UPLOADPACK_LS,
    UploadPack = GIT_SERVICE_UPLOADPACK,
    ReceivePackList = GIT_SERVICE_RECEIVEPACK_LS,
    ReceivePack = GIT_SERVICE_RECEIVEPACK,
};

constexpr bool is_listing_service(SmartService service) {
    return service == SmartService::UploadPackList || service == SmartService::ReceivePackList;
}

// What the SSH and HTTP transports implement. Calls arrive on the thread that runs the libgit2
// fetch or push. A failure's message, class and code reach libgit2 as they are.
class SmartSubtransport {
public:
    virtual ~SmartSubtransport() = default;
    // A new stream for one service call. A stateful subtransport is asked only for the two
    // listing services; the service exchange that follows reuses the stream.
    virtual std::expected<std::unique_ptr<TransportStream>, LibraryError> action(std::string_view url,
                                                                                 SmartService service) = 0;
    // Called several times, also with nothing open; must then succeed.
    virtual std::expected<void, LibraryError> close() = 0;
};

struct TransportDeleter {
    void operator()(git_transport* transport) const {
        if (transport) transport->free(transport);
    }
};
using TransportHandle = std::unique_ptr<git_transport, TransportDeleter>;

// libgit2's smart transport over `subtransport`, for a transport factory to return. Stateful: one
// stream carries the reference listing and the service exchange.
std::expected<TransportHandle, LibraryError> stateful_smart_transport(git_remote* owner,
                                                                      std::unique_ptr<SmartSubtransport> subtransport);
// Stateless RPC: every request is a stream of its own.
std::expected<TransportHandle, LibraryError> stateless_smart_transport(git_remote* owner,
                                                                       std::unique_ptr<SmartSubtransport> subtransport);

}  // namespace tarvel
