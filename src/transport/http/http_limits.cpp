/*
 * Keeps one process-wide HttpLimits behind a mutex; readers get a copy returned by value.
 */
#include "transport/http/http_limits.hpp"

#include <mutex>

namespace tarvel {
namespace {

std::mutex limits_mutex;
HttpLimits current_limits;

}  // namespace

HttpLimits http_limits() {
    std::lock_guard lock(limits_mutex);
    return current_limits;
}

void set_http_limits(const HttpLimits& limits) {
    std::lock_guard lock(limits_mutex);
    current_limits = limits;
}

}  // namespace tarvel
