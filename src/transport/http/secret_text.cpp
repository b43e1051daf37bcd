#include "transport/http/secret_text.hpp"

#include <openssl/crypto.h>

namespace tarvel {

void wipe_text(std::string& text) {
    // The whole capacity: a shorter text may have left older bytes behind it.
    if (text.capacity() > 0) {
        text.resize(text.capacity());
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}

void SecretText::wipe() { wipe_text(text_); }

SecretText& SecretText::operator=(const SecretText& other) {
    if (this != &other) {
        wipe();
        text_ = other.text_;
    }
    return *this;
}

SecretText::SecretText(SecretText&& other) noexcept : text_(other.text_) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = other.text_;
        other.wipe();
    }
    return *this;
}

}  // namespace tarvel
