// Feeds arbitrary bytes to what reads a server's answer and a configured helper line: the response
// header collector, the WWW-Authenticate challenge splitter and the credential helper command forms.
// The first byte chooses the reader.
#include "transport/http/helper_command.hpp"
#include "transport/http/http_challenge.hpp"
#include "vesk_net/response_headers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void check_challenges(std::string_view value) {
    auto pieces = tarvel::split_challenges(value);
    // The pieces are the value's own text between commas, in order.
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        require(pieces[i].data() >= value.data() && pieces[i].data() + pieces[i].size() <= value.data() + value.size());
        joined += std::string(pieces[i]) + (i + 1 < pieces.size() ? "," : "");
    }
    require(value.starts_with(joined));
    for (auto piece : pieces) tarvel::is_basic_challenge(piece);
}

void check_headers(std::string_view bytes) {
    vesk_net::http::ResponseHeaders headers;
    while (!bytes.empty()) {
        auto end = bytes.find('\n');
        auto line = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
        bytes.remove_prefix(line.size());
        headers.add_line(line);
    }
    require(!headers.complete() || headers.status() >= 200);
    for (const auto& field : headers.fields()) {
        require(!field.name.empty() && field.name.find(':') == std::string::npos);
        require(field.value.find('\n') == std::string::npos);
    }
    auto challenges = headers.values("WWW-Authenticate");
    tarvel::offers_basic_challenge(challenges);
    for (const auto& value : challenges) check_challenges(value);
}

void check_helper_line(std::string_view line) {
    auto command = tarvel::helper_command(line);
    if (command && command->direct) require(!command->direct->empty());
    tarvel::needs_shell(line);
    if (auto words = tarvel::split_shell_words(line))
        for (const auto& word : *words) require(word.size() <= line.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: check_headers(bytes); break;
    case 1: check_challenges(bytes); break;
    default: check_helper_line(bytes); break;
    }
    return 0;
}
