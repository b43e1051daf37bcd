#pragma once
// An operation's outcome as the remote tests compare it: "ok", or the failure's whole chain.

#include "git/error_chain.hpp"

#include <expected>
#include <string>

namespace tarvel::testing {

template <class Value>
std::string chain_or_ok(const std::expected<Value, ErrorChain>& result) {
    return result ? "ok" : result.error().chain_text();
}

}  // namespace tarvel::testing
