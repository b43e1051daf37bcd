#pragma once
// Process-wide message bundles: installed once at start-up, looked up by key afterwards.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_i18n {

struct Bundle {
    std::string locale;  // "en-US"
    std::string source;  // lines of "key = text"
};

struct I18nError {
    std::string message;
};

class I18nManager {
public:
    // Parses every bundle and picks the current locale from LC_ALL, LC_MESSAGES, LANG.
    // Fails on a malformed line, a duplicate key or locale, or a fallback no bundle provides.
    static std::expected<void, I18nError> install_system(std::string fallback, std::vector<Bundle> bundles);
    // The text in the current locale, else the fallback's, else the key itself.
    static std::string lookup(std::string_view key);
    static std::string current_locale();
};

// "de_DE.UTF-8@euro" -> "de-DE"; "C" and "POSIX" -> empty.
std::string locale_tag(std::string_view value);

}  // namespace vesk_i18n
