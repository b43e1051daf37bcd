#pragma once
// The error value of every fallible operation: one root cause and the contexts added on the way out.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace tarvel {

// A failure reported by libgit2: its message, error class number and the call's (negative) return code.
struct LibraryError {
    std::string message;
    int error_class = 0;
    int code = 0;

    bool operator==(const LibraryError&) const = default;
};

// A refusal or failure worded by the program itself.
struct ProgramMessage {
    std::string text;

    bool operator==(const ProgramMessage&) const = default;
};

// A failure reported by the operating system for a file operation.
struct SystemError {
    std::string text;
    int number = 0;  // errno value

    bool operator==(const SystemError&) const = default;
};

using ErrorCause = std::variant<LibraryError, ProgramMessage, SystemError>;

class ErrorChain {
public:
    explicit ErrorChain(ErrorCause cause) : cause_(std::move(cause)) {}

    // The last libgit2 error, for a call that returned `code`; survives libgit2 having no error recorded.
    static ErrorChain from_libgit2(int code);
    static ErrorChain message(std::string text);
    static ErrorChain system(std::error_code error);
    static ErrorChain system_errno(int number);

    // Adds an outer context; the last one added is the outermost.
    ErrorChain with_context(std::string context) &&;
    ErrorChain with_context(std::string context) const&;

    // Marks a failure after which the screen no longer shows the repository as it is: the operation
    // changed something before it failed, or found the file changed since it was shown.
    ErrorChain mark_stale() &&;
    bool stale() const { return stale_; }

    const ErrorCause& cause() const { return cause_; }
    // Innermost first, as they were added.
    const std::vector<std::string>& contexts() const { return contexts_; }

    // The root cause alone: a library error with its class and code parts, other causes unchanged.
    std::string cause_text() const;
    // The outermost context, or the cause's text when there is none: what the status line shows.
    std::string outermost_text() const;
    // Outermost context first, then each inner one, then the cause, joined by ": ".
    std::string chain_text() const;

    bool operator==(const ErrorChain&) const = default;

private:
    ErrorCause cause_;
    std::vector<std::string> contexts_;
    bool stale_ = false;
};

ErrorChain with_context(ErrorChain failure, std::string context);
std::string outermost_text(const ErrorChain& chain);
std::string chain_text(const ErrorChain& chain);

// The failed results operations return: a libgit2 error (with the context it happened in), or a
// refusal worded by the program.
std::unexpected<ErrorChain> library_failure(int code);
std::unexpected<ErrorChain> library_failure(int code, std::string context);
std::unexpected<ErrorChain> refusal(std::string text);

// Names of libgit2 error classes (1 to 34) and codes, keyed by number; absent for numbers without one.
std::optional<std::string_view> error_class_name(int error_class);
std::optional<std::string_view> error_code_name(int code);

}  // namespace tarvel
