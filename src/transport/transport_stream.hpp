#pragma once
// The byte stream a transport hands to libgit2 for one service call, and the I/O failure it
// reports. libgit2 sees a failure as an error of class Net carrying the failure's text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tarvel {

enum class IoErrorKind : std::uint8_t { TimedOut, BrokenPipe, Other };

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text;

    bool operator==(const IoError&) const = default;
};

// Both calls block. read fills at most buffer.size() bytes and returns how many; 0 is the end of
// the stream. write takes as much of `bytes` as it can and returns how many; taking nothing from a
// non-empty buffer counts as a failure.
class TransportStream {
public:
    virtual ~TransportStream() = default;
    virtual std::expected<std::size_t, IoError> read(std::span<char> buffer) = 0;
    virtual std::expected<std::size_t, IoError> write(std::span<const char> bytes) = 0;
};

// Calls write until all of `bytes` is taken.
std::expected<void, IoError> write_all(TransportStream& stream, std::span<const char> bytes);

}  // namespace tarvel
