#pragma once
// Time limits of the SSH steps; tests shorten them.

#include <chrono>

namespace tarvel {

struct SshTimeLimits {
    std::chrono::milliseconds connect{30'000};
    std::chrono::milliseconds read{60'000};
    std::chrono::milliseconds write{60'000};
    std::chrono::milliseconds close{2'000};
};

}  // namespace tarvel
