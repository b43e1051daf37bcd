#include "transport/transport_stream.hpp"

#include <array>

namespace tarvel {

std::expected<void, IoError> write_all(TransportStream& stream, std::span<const char> bytes) {
    while (!bytes.empty()) {
        auto taken = stream.write(bytes);
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (*taken == 0 || *taken > bytes.size())
            return std::unexpected(IoError{IoErrorKind::Other, "failed to write whole buffer"});
        bytes = bytes.subspan(*taken);
    }
    return {};
}

std::expected<std::string, IoError> read_to_end(TransportStream& stream) {
    std::string all;
    std::array<char, 16384> chunk{};
    for (;;) {
        auto got = stream.read(chunk);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) return all;
        all.append(chunk.data(), std::min(*got, chunk.size()));
    }
}

}  // namespace tarvel
