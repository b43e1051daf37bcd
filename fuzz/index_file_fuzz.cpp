// Feeds arbitrary bytes to the index reader as the repository's index file, with a shared index
// beside it named by the checksum of its own bytes, as git names it.
#include "git/index_format.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

void write(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
    return text;
}

const std::filesystem::path& folder() {
    static const std::filesystem::path made = [] {
        std::string name = (std::filesystem::temp_directory_path() / "index-fuzz-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        return std::filesystem::path(name);
    }();
    return made;
}

}  // namespace

// The first two bytes give the length of the shared index, the rest is the index itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t shared_size = std::min<std::size_t>((std::size_t{data[0]} << 8 | data[1]), size - 2);
    const std::string_view shared = input.substr(2, shared_size);
    const std::string_view index = input.substr(2 + shared_size);
    for (const auto& entry : std::filesystem::directory_iterator(folder())) std::filesystem::remove(entry.path());
    if (shared.size() >= 20) write(folder() / ("sharedindex." + hex(shared.substr(shared.size() - 20))), shared);
    write(folder() / "index", index);
    (void)tarvel::check_index_file(folder() / "index");
    const auto whole = tarvel::whole_index_file(folder() / "index");
    if (!whole || !*whole) return 0;
    // What is handed to libgit2 is an index it reads as it is, and reads back to itself.
    write(folder() / "index", (*whole)->bytes);
    const auto shape = tarvel::check_index_file(folder() / "index");
    if (!shape || *shape != tarvel::IndexShape::readable) std::abort();
    const auto again = tarvel::whole_index_file(folder() / "index");
    if (!again || !*again || (*again)->bytes != (*whole)->bytes) std::abort();
    return 0;
}
