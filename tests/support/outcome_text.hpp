#pragma once
// A command's outcome as its caller reads it: absent on success, else the failure's text.

#include "app/command_runner.hpp"

#include <expected>
#include <optional>
#include <string>

namespace tarvel::testing {

template <class Value>
std::optional<std::string> failure_of(const std::expected<Value, ErrorChain>& outcome) {
    if (outcome) return std::nullopt;
    return failure_text(outcome.error(), FailureOrigin::Local);
}

}  // namespace tarvel::testing
