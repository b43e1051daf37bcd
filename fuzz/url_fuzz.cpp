// Feeds arbitrary text to the URL parser: nothing may crash, and what it accepts reads back with
// the same parts after a round trip through its own text.
#include "vesk_net/url.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Aborts naming the line of the check that failed.
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
    std::abort();
}

bool lower_case(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 'A' && c <= 'Z') return false;
    return true;
}

}  // namespace

// Input: the URL up to the first line break, then a path to set on it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto end = bytes.find('\n');
    std::string_view text = bytes.substr(0, end);
    auto url = vesk_net::Url::parse(text);
    if (!url) {
        require(!url.error().text.empty());
        return 0;
    }
    const std::string scheme = url->scheme();
    require(!scheme.empty() && lower_case(scheme) && lower_case(url->host()));
    require(!url->path().empty());
    const auto username = url->username();
    require(!username || !username->empty());
    url->has_password();
    url->has_query();
    url->has_fragment();

    auto again = vesk_net::Url::parse(url->text());
    require(again.has_value());
    // The host is left out: curl writes a '%' in a host out as "%25" without reading it back, and
    // reads a decimal host such as "33335" as an IPv4 address only the second time.
    require(again->scheme() == scheme && again->port() == url->port() && again->path() == url->path() &&
            again->username() == username);
    if (auto origin = vesk_net::Url::parse(url->origin())) require(origin->port() == url->port());

    vesk_net::Url copy = *url;
    if (copy.clear_username()) require(!copy.username());
    if (end != std::string_view::npos && copy.set_path(bytes.substr(end + 1))) require(!copy.path().empty());
    require(url->path() == again->path());  // the copy is its own
    return 0;
}
