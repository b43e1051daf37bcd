// Feeds arbitrary bytes to the ~/.ssh/config reader as a configuration file, and as a URL pair to the
// matcher of http.<url>.* settings: nothing may crash, and every refusal is one the user can read.
// Inputs that name Include are passed over, so that the reader never walks the machine's files.
#include "transport/http/http_url_settings.hpp"
#include "transport/ssh/ssh_config.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

const std::filesystem::path& config_file() {
    static const std::filesystem::path file = [] {
        char pattern[] = "/tmp/ssh-config-fuzz-XXXXXX";
        require(mkdtemp(pattern) != nullptr);
        std::filesystem::create_directories(std::filesystem::path(pattern) / ".ssh");
        return std::filesystem::path(pattern) / ".ssh" / "config";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string lowered = text;
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered.find("include") == std::string::npos) {
        std::ofstream(config_file(), std::ios::binary | std::ios::trunc) << text;
        for (std::string_view host : {"host", "work-github", ""}) {
            auto settings = tarvel::read_ssh_config(config_file(), host, "");
            if (!settings) require(!settings.error().outermost_text().empty());
            else if (settings->port) require(*settings->port != 0);
        }
    }
    const std::size_t newline = text.find('\n');
    if (newline != std::string::npos) {
        auto match = tarvel::match_config_url(std::string_view(text).substr(0, newline),
                                              std::string_view(text).substr(newline + 1));
        if (match) require(match->path_length > 0);
    }
    return 0;
}
