#include "transport/transport_stream.hpp"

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

}  // namespace tarvel
