#pragma once
// Time and size limits of one smart-HTTP operation. The defaults are the product's; tests lower the
// time limits so that stalls take seconds.

#include <chrono>
#include <cstdint>

namespace tarvel {

struct HttpLimits {
    std::chrono::milliseconds operation{180'000};  // from the first request up to the start of each body
    std::chrono::milliseconds request{60'000};  // up to the response headers
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds body_idle{60'000};  // no byte of a response body arriving
    std::chrono::milliseconds helpers{5'000};  // every credential helper of one 401 together
    std::uint64_t upload_bytes = 256ull << 20;  // one request body
    std::uint64_t response_bytes = 2ull << 30;  // one response body
};

// What the transport factory uses for the operations it starts from now on.
HttpLimits http_limits();
void set_http_limits(const HttpLimits& limits);

}  // namespace tarvel
