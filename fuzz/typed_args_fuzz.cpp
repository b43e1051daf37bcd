// Feeds arbitrary bytes to both typed-argument readers: nothing may crash, every refusal says
// where it happened, and everything accepted writes back to text that reads back equal.
#include "app/typed_args.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool has_position(const std::string& message) { return message.find(" at line ") != std::string::npos; }

template <class T, class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
    auto got = read(text);
    if (!got) {
        require(has_position(got.error()));
        return;
    }
    const std::string written = write(*got);
    auto again = read(written);
    require(again.has_value());
    require(*again == *got);
    require(write(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<tarvel::TarvelOperation>(text, tarvel::operation_from_json, tarvel::operation_to_json);
    round_trip<tarvel::TarvelAction>(text, tarvel::action_from_json, tarvel::serialize_action);
    return 0;
}
