// Feeds an arbitrary server listing, in pieces of sizes taken from the input, to the scan that reads
// the server's capabilities for a shallow fetch, and the same bytes as a request to complete: nothing
// may crash, and a completed request still starts with libgit2's want lines and ends with "done".
#include "transport/shallow_fetch.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
    std::abort();
}

}  // namespace

// Input: a byte giving the piece size, then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    tarvel::AdvertisementScan scan;
    for (std::size_t at = 0; at < bytes.size() && !scan.done(); at += piece) scan.feed(bytes.substr(at, piece));
    (void)scan.supports_shallow();

    git_oid id{};
    id.id[0] = 1;
    const tarvel::ShallowFetch fetch{{id}, {id}};
    if (const auto request = tarvel::shallow_fetch_request(bytes, fetch)) {
        require(request->substr(4, 5) == "want ");
        require(request->ends_with("done\n") || request->ends_with("done"));
    }
    return 0;
}
