#pragma once
// A fetch into a shallow clone, as git makes it. libgit2 1.5.1 has no shallow support: its "have"
// walk descends past the cut into parents that are not here and fails with "object not found", and
// it never tells the server where our history ends, so the server would take everything below the
// cut as ours and leave it out of the pack. So for the download libgit2 sees the repository without
// references (it walks nothing and asks with wants and "done" alone), and the smart transport adds
// git's lines to that request: a "shallow" line for each commit at the cut, the haves of a walk
// that stops at the cut, then "done". Without a depth the server sends no shallow update, so the
// cut stays as it is, as with git fetch.
//
// Every other download goes the same way, with no cut: libgit2 1.5.1 sorts each local reference into
// its walk one at a time, which is quadratic in their number (seconds with tens of thousands).

#include "git/error_chain.hpp"
#include "git/git_handles.hpp"
#include "git/shallow_cut.hpp"

#include <git2.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

struct ShallowFetch {
    std::vector<git_oid> cut;
    std::vector<git_oid> haves;
};

// At most this many haves are sent, as libgit2 gives up after as many.
inline constexpr std::size_t shallow_have_limit = 256;

// The commits the references point at and their ancestors down to the cut, newest first. Without
// `with_tags` the tags are left out, as libgit2's own walk leaves them out.
std::expected<std::vector<git_oid>, ErrorChain> haves_within_cut(git_repository* repo, const ShallowCut& cut,
                                                                 std::size_t limit = shallow_have_limit,
                                                                 bool with_tags = true);

// A second handle on `repo`'s object store whose reference store is empty and refuses writes.
std::expected<RepositoryHandle, ErrorChain> refless_view(git_repository* repo);

// Holds `fetch` published for the calling thread's transports; dropping it takes it back.
class [[nodiscard]] ShallowFetchGuard {
public:
    explicit ShallowFetchGuard(ShallowFetch fetch);
    ShallowFetchGuard(const ShallowFetchGuard&) = delete;
    ShallowFetchGuard& operator=(const ShallowFetchGuard&) = delete;
    ~ShallowFetchGuard();

private:
    ShallowFetch fetch_;
    const ShallowFetch* previous_;
};

// What the running download on this thread must tell the server, if it is a shallow one.
const ShallowFetch* published_shallow_fetch();

// Reads a reference listing (after the HTTP service line, if any) up to its end: the capabilities
// on its first line, and the "shallow" lines of a server that is itself a shallow clone, which
// libgit2 1.5.1 cannot parse ("error parsing REF pkt-line").
class AdvertisementScan {
public:
    void feed(std::string_view bytes);
    bool done() const { return finished_ || failed_; }
    // Whether the server takes "shallow" lines; false until the capabilities were seen.
    bool supports_shallow() const;
    bool remote_is_shallow() const { return remote_shallow_; }
    // A server that answered with "version 2" instead of a listing; libgit2 1.5.1 speaks only the
    // first protocol and would call the answer a bad reference line.
    bool requires_protocol_v2() const { return protocol_v2_; }

private:
    std::string pending_;
    std::optional<std::string> capabilities_;
    bool remote_shallow_ = false;
    bool protocol_v2_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

// libgit2's request of a download that has nothing to walk (want lines, a flush, "done"), with
// `fetch`'s shallow lines after the wants and its haves before "done". Any other shape is refused.
std::expected<std::string, std::string> shallow_fetch_request(std::string_view request, const ShallowFetch& fetch);

}  // namespace tarvel
