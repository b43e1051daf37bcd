#pragma once
// Typed operations handed to a widget: their outcomes, the token of a long-running one and the
// progress records the SDK polls for it.
#include <array>
#include <cstdint>
#include <string>

namespace vesk_actions::operation {

// 16 opaque bytes naming one lifecycle-aware dispatch; compared byte for byte.
struct CompletionToken {
    std::array<std::uint8_t, 16> bytes{};
    static CompletionToken random();
    std::string hex() const;
    bool operator==(const CompletionToken&) const = default;
};

struct OperationOutcome {
    enum class Kind : std::uint8_t { Handled, NotHandled, Error };
    Kind kind = Kind::NotHandled;
    std::string error;

    static OperationOutcome handled() { return {Kind::Handled, {}}; }
    static OperationOutcome not_handled() { return {Kind::NotHandled, {}}; }
    static OperationOutcome failed(std::string text) { return {Kind::Error, std::move(text)}; }
    bool operator==(const OperationOutcome&) const = default;
};

struct DispatchOutcome {
    enum class Kind : std::uint8_t { Handled, Pending, NotHandled, Error };
    Kind kind = Kind::NotHandled;
    std::string error;

    static DispatchOutcome handled() { return {Kind::Handled, {}}; }
    static DispatchOutcome pending() { return {Kind::Pending, {}}; }
    static DispatchOutcome not_handled() { return {Kind::NotHandled, {}}; }
    static DispatchOutcome failed(std::string text) { return {Kind::Error, std::move(text)}; }
    static DispatchOutcome from(const OperationOutcome& outcome) {
        switch (outcome.kind) {
        case OperationOutcome::Kind::Handled: return handled();
        case OperationOutcome::Kind::Error: return failed(outcome.error);
        case OperationOutcome::Kind::NotHandled: break;
        }
        return not_handled();
    }
    bool operator==(const DispatchOutcome&) const = default;
};

// What a poll of a token returns besides nothing: a notice while it runs, then its end.
struct ProgressRecord {
    enum class Kind : std::uint8_t { Notice, Completion, Failure };
    Kind kind = Kind::Notice;
    std::string id;  // "git.remote", "git.remote_failed"; empty for a completion
    std::string text;  // the notice text or the failure message
    CompletionToken token;

    static ProgressRecord notice(std::string id, std::string text, CompletionToken token) {
        return {Kind::Notice, std::move(id), std::move(text), token};
    }
    static ProgressRecord completion(CompletionToken token) { return {Kind::Completion, {}, {}, token}; }
    static ProgressRecord failure(std::string id, std::string message, CompletionToken token) {
        return {Kind::Failure, std::move(id), std::move(message), token};
    }
    bool operator==(const ProgressRecord&) const = default;
};

}  // namespace vesk_actions::operation
