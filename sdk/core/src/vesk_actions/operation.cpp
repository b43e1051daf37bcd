/*
 * Makes completion tokens from random bytes, taken from the kernel with getrandom or else from
 * std::random_device, and renders them as lowercase hex with two digits per byte, so 0x3A gives
 * "3a".
 */
#include <vesk_actions/operation.hpp>

#include <sys/random.h>

#include <random>

namespace vesk_actions::operation {

CompletionToken CompletionToken::random() {
    CompletionToken token;
    std::size_t got = 0;
    while (got < token.bytes.size()) {
        const auto n = getrandom(token.bytes.data() + got, token.bytes.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A short or failed getrandom refills every byte from random_device, including any bytes
    // already read.
    if (got < token.bytes.size()) {
        std::random_device device;
        for (auto& b : token.bytes) b = static_cast<std::uint8_t>(device());
    }
    return token;
}

std::string CompletionToken::hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

}  // namespace vesk_actions::operation
