#pragma once
// The status and header fields of one HTTP response, collected line by line as they arrive.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_net::http {

struct HeaderField {
    std::string name;  // as received
    std::string value;  // surrounding blanks removed; raw bytes otherwise
};

class ResponseHeaders {
public:
    // One line as received, with or without its CR LF. A status line starts a new response (an
    // interim 1xx one is forgotten when the next begins); the blank line ends the header block.
    void add_line(std::string_view line);

    // True once the blank line after a final (>= 200) status has arrived.
    bool complete() const { return complete_; }
    int status() const { return status_; }
    const std::vector<HeaderField>& fields() const { return fields_; }
    // Every value of the named field (ASCII case ignored), in the order received.
    std::vector<std::string> values(std::string_view name) const;
    // The first value of the named field.
    std::optional<std::string> value(std::string_view name) const;

private:
    int status_ = 0;
    bool complete_ = false;
    std::vector<HeaderField> fields_;
};

}  // namespace vesk_net::http
