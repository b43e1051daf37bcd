/*
 * Loads translation catalogues from text bundles and answers lookups from the chosen one.
 * install_system parses every bundle and picks a locale from LC_ALL, LC_MESSAGES or LANG. It then
 * publishes an immutable Installed record by swapping a shared pointer under a mutex. lookup and
 * current_locale copy that pointer under the same mutex and read without it, so a reinstall never
 * changes a record a reader already holds. A lookup tries the chosen catalogue, then the fallback
 * one, then returns the key itself.
 */
#include <vesk_i18n/i18n.hpp>

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace vesk_i18n {
namespace {

using Catalogue = std::map<std::string, std::string, std::less<>>;

struct Installed {
    std::string locale;
    Catalogue current;
    Catalogue fallback;
};

std::mutex installed_mutex;
std::shared_ptr<const Installed> installed;

std::shared_ptr<const Installed> snapshot() {
    std::lock_guard lock(installed_mutex);
    return installed;
}

// A key starts with a letter and continues with letters, digits, '-' or '_': "menu-open_2" passes,
// while "2fa" and "a.b" do not.
bool valid_key(std::string_view key) {
    if (key.empty() || !std::isalpha(static_cast<unsigned char>(key[0]))) return false;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// Line numbers start at 1 and count every line, skipped ones included. The key ends at the first "
// = ", so the text may itself contain " = ": "title = a = b" maps title to "a = b". A line "key ="
// without the trailing space has no separator and fails the whole bundle, and so does a second
// definition of a key.
std::expected<Catalogue, I18nError> parse(const Bundle& bundle) {
    Catalogue out;
    std::size_t line_no = 0;
    std::string_view rest = bundle.source;
    while (!rest.empty()) {
        ++line_no;
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // A CRLF line ending loses its carriage return, so such bundles parse the same as LF ones.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find(" = ");
        if (eq == std::string_view::npos || !valid_key(line.substr(0, eq)))
            return std::unexpected(
                I18nError{fmt::format("bundle {} line {}: expected `key = text`", bundle.locale, line_no)});
        auto [it, inserted] = out.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 3)));
        if (!inserted)
            return std::unexpected(
                I18nError{fmt::format("bundle {} line {}: duplicate key `{}`", bundle.locale, line_no, it->first)});
    }
    return out;
}

// "pt-BR" gives "pt"; a tag without '-' is returned whole.
std::string language(std::string_view tag) { return std::string(tag.substr(0, tag.find('-'))); }

}  // namespace

// Turns an environment value into a tag. "de_DE.UTF-8@euro" first loses "@euro", then ".UTF-8",
// and "de_DE" becomes "de-DE". C, POSIX and values that reduce to nothing give an empty string.
std::string locale_tag(std::string_view value) {
    value = value.substr(0, value.find('@'));
    value = value.substr(0, value.find('.'));
    if (value.empty() || value == "C" || value == "POSIX") return {};
    std::string tag(value);
    for (auto& c : tag)
        if (c == '_') c = '-';
    return tag;
}

std::expected<void, I18nError> I18nManager::install_system(std::string fallback, std::vector<Bundle> bundles) {
    // Every bundle is parsed before anything is published, so any error leaves the previously
    // installed catalogues in place.
    std::map<std::string, Catalogue> parsed;
    for (const auto& bundle : bundles) {
        if (bundle.locale.empty()) return std::unexpected(I18nError{"bundle without a locale"});
        auto catalogue = parse(bundle);
        if (!catalogue) return std::unexpected(catalogue.error());
        if (!parsed.emplace(bundle.locale, std::move(*catalogue)).second)
            return std::unexpected(I18nError{fmt::format("locale {} given twice", bundle.locale)});
    }
    auto fallback_it = parsed.find(fallback);
    if (fallback_it == parsed.end())
        return std::unexpected(I18nError{fmt::format("no bundle for the fallback locale {}", fallback)});

    // The first variable set to a real locale decides, as for LC_MESSAGES itself.
    std::string wanted;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            // A value of C or POSIX gives an empty tag here, which ends in the fallback below.
            wanted = locale_tag(value);
            break;
        }
    }
    // The exact locale wins first, then the first bundle in the map's sorted order with the same
    // language, then the fallback: wanting "pt-PT" with bundles "en" and "pt-BR" chooses "pt-BR".
    // An empty wanted tag never matches, since bundles without a locale were rejected above.
    std::string chosen = fallback;
    if (parsed.contains(wanted)) {
        chosen = wanted;
    } else if (!wanted.empty()) {
        for (const auto& [locale, catalogue] : parsed)
            if (language(locale) == language(wanted)) {
                chosen = locale;
                break;
            }
    }
    auto next = std::make_shared<Installed>();
    next->locale = chosen;
    // chosen is always a key of parsed by now, so operator[] inserts nothing.
    next->current = parsed[chosen];
    next->fallback = fallback_it->second;
    std::lock_guard lock(installed_mutex);
    installed = std::move(next);
    return {};
}

std::string I18nManager::lookup(std::string_view key) {
    auto now = snapshot();
    // Before any install, the key itself is the answer.
    if (!now) return std::string(key);
    if (auto it = now->current.find(key); it != now->current.end()) return it->second;
    if (auto it = now->fallback.find(key); it != now->fallback.end()) return it->second;
    return std::string(key);
}

std::string I18nManager::current_locale() {
    auto now = snapshot();
    return now ? now->locale : std::string();
}

}  // namespace vesk_i18n
