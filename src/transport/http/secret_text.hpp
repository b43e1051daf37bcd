#pragma once
// A password or user name that is overwritten with zeros when it is dropped or replaced.

#include <string>
#include <string_view>

namespace tarvel {

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText& operator=(const SecretText& other);
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText() { wipe(); }

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    void wipe();

private:
    std::string text_;
};

// Overwrites the bytes of `text` with zeros and empties it.
void wipe_text(std::string& text);

}  // namespace tarvel
