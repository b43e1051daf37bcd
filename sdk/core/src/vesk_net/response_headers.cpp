/*
 * Collects the header lines curl reports into a status and a list of fields. Each status line
 * starts over, and a blank line completes the set only for a final status of 200 or more. Lines
 * after completion are ignored until a new status line arrives. Field lookups compare names
 * case-insensitively in ASCII.
 */
#include "vesk_net/response_headers.hpp"

#include <charconv>

namespace vesk_net::http {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, so bytes outside ASCII must match exactly.
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// "HTTP/1.1 401 Unauthorized" or "HTTP/2 200": the three-digit code after the first blank.
int status_of(std::string_view line) {
    auto blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    auto code = trimmed(line.substr(blank + 1)).substr(0, 3);
    int number = 0;
    auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), number);
    // Exactly three digits are required: "HTTP/2 20" gives 0, and so does "HTTP/1.1 2x0 OK", where
    // parsing stops after the "2".
    if (error != std::errc() || end != code.data() + code.size() || code.size() != 3) return 0;
    return number;
}

}  // namespace

void ResponseHeaders::add_line(std::string_view raw) {
    std::string_view line = without_line_end(raw);
    if (line.starts_with("HTTP/")) {
        // A later status line, such as the final one after "100 Continue", replaces the status and
        // drops any fields gathered before it.
        status_ = status_of(line);
        complete_ = false;
        fields_.clear();
        return;
    }
    if (complete_) return;
    if (line.empty()) {
        // A status of 0 from an unparsable status line never completes either.
        complete_ = status_ >= 200;
        if (!complete_) fields_.clear();  // the end of an interim response; the final one follows
        return;
    }
    if (is_blank(line.front())) {  // an old-style continuation of the previous field
        if (!fields_.empty()) {
            auto more = trimmed(line);
            // Pieces are joined with one space: value "a" followed by the continuation "  b" gives
            // "a b".
            if (!more.empty()) fields_.back().value += (fields_.back().value.empty() ? "" : " ") + std::string(more);
        }
        return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;  // not a field; ignored as browsers do
    // The name is stored as sent, untrimmed, and the value is trimmed of blanks.
    fields_.push_back({std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1)))});
}

// Returns every field with that name in order of arrival, while value returns only the first.
std::vector<std::string> ResponseHeaders::values(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& field : fields_)
        if (same_ascii_case_insensitive(field.name, name)) found.push_back(field.value);
    return found;
}

std::optional<std::string> ResponseHeaders::value(std::string_view name) const {
    for (const auto& field : fields_)
        if (same_ascii_case_insensitive(field.name, name)) return field.value;
    return std::nullopt;
}

}  // namespace vesk_net::http
