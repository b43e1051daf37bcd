#pragma once
// Encoded actions (a name and JSON argument bytes) and the errors of encoding, decoding and applying.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_actions {

struct EncodedAction {
    std::string name;
    std::string args;
    bool operator==(const EncodedAction&) const = default;
};

// The name of an action that only carries an error text in its arguments.
inline constexpr std::string_view kInvalidArguments = "vesk.invalid_arguments";

class ActionError {
public:
    enum class Kind : std::uint8_t {
        EncodingFailed,
        UndecodableArguments,
        UnknownAction,
        InvalidArguments,
        ApplyFailed
    };

    static ActionError encoding_failed(std::string writer_error);
    static ActionError undecodable_arguments(std::string action, std::string reader_error);
    static ActionError unknown_action(std::string action);
    static ActionError invalid_arguments(std::string message);
    static ActionError apply_failed(std::string action, std::string document_error);

    Kind kind() const { return kind_; }
    const std::string& action() const { return action_; }
    const std::string& detail() const { return detail_; }
    std::string display() const;

private:
    ActionError(Kind kind, std::string action, std::string detail)
        : kind_(kind), action_(std::move(action)), detail_(std::move(detail)) {}
    Kind kind_;
    std::string action_;
    std::string detail_;
};

// The arguments of a resource action invocation: named texts, e.g. {"value": "Fix the build"}.
class ActionArgs {
public:
    ActionArgs() = default;
    ActionArgs& with_text(std::string key, std::string value);
    std::optional<std::string> text(std::string_view key) const;
    static std::optional<std::string> text(const ActionArgs& args, std::string_view key) { return args.text(key); }

private:
    std::map<std::string, std::string, std::less<>> texts_;
};

}  // namespace vesk_actions
