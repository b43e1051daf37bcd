#include "transport/http/helper_command.hpp"

#include "transport/http/http_error.hpp"

#include "git/shell_quote.hpp"
#include "git/text.hpp"

namespace tarvel {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct CutExecutable {
    std::string executable;
    std::string_view rest;
};

// The executable of a line whose first word is an absolute helper path, quoted or not.
std::expected<CutExecutable, LibraryError> cut_executable(std::string_view line, std::string_view after_quote,
                                                          std::optional<char> quote) {
    if (quote) {
        auto close = after_quote.find(*quote);
        if (close == std::string_view::npos)
            return std::unexpected(net_error("unterminated Git helper executable quote"));
        std::string_view rest = after_quote.substr(close + 1);
        if (!rest.empty() && !is_ascii_space(rest.front()))
            return std::unexpected(net_error("Git helper executable quote must end at an argument boundary"));
        return CutExecutable{std::string(after_quote.substr(0, close)), rest};
    }
    std::size_t end = 0;
    while (end < line.size() && !is_ascii_space(line[end])) ++end;
    if (end == 0) return std::unexpected(net_error("invalid Git helper executable"));
    return CutExecutable{std::string(line.substr(0, end)), line.substr(end)};
}

std::expected<HelperCommand, LibraryError> absolute_executable_command(std::string_view line,
                                                                       std::string_view after_quote,
                                                                       std::optional<char> quote) {
    auto cut = cut_executable(line, after_quote, quote);
    if (!cut) return std::unexpected(cut.error());
    auto words = split_shell_words(cut->rest);
    if (!words) return std::unexpected(net_error("invalid quoting in Git credential helper"));
    std::vector<std::string> direct{cut->executable};
    direct.insert(direct.end(), words->begin(), words->end());
    return HelperCommand{single_quoted(cut->executable) + std::string(cut->rest), std::move(direct)};
}

std::expected<HelperCommand, LibraryError> word_command(std::string_view line) {
    auto words = split_shell_words(line);
    if (!words) return std::unexpected(net_error("invalid quoting in Git credential helper"));
    if (words->empty()) return std::unexpected(net_error("empty Git credential helper"));
    const std::string& first = words->front();
    if (first.starts_with('/') || is_absolute_helper_path(first))
        return HelperCommand{std::string(line), std::move(*words)};
    std::vector<std::string> direct{"git", "credential-" + first};
    direct.insert(direct.end(), words->begin() + 1, words->end());
    return HelperCommand{"git credential-" + std::string(line), std::move(direct)};
}

}  // namespace

bool is_absolute_helper_path(std::string_view word) {
    if (word.starts_with("//") || word.starts_with("\\\\")) return true;
    return word.size() >= 3 && is_ascii_letter(word[0]) && word[1] == ':' && (word[2] == '/' || word[2] == '\\');
}

std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (is_ascii_space(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else if (c == '\\') {
            if (++i == text.size()) return std::nullopt;
            if (text[i] != '\n') {
                word += text[i];
                in_word = true;
            }  // backslash-newline joins lines
        } else if (c == '\'') {
            auto close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close;
        } else if (c == '"') {
            in_word = true;
            for (++i;; ++i) {
                if (i == text.size()) return std::nullopt;
                if (text[i] == '"') break;
                // Inside double quotes a backslash escapes only these.
                if (text[i] == '\\' && i + 1 < text.size() &&
                    std::string_view("$`\"\\\n").find(text[i + 1]) != std::string_view::npos) {
                    if (text[++i] != '\n') word += text[i];
                    continue;
                }
                word += text[i];
            }
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

bool needs_shell(std::string_view command) {
    enum class Quote { None, Single, Double } quote = Quote::None;
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
            continue;
        }
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '$' || c == '`') return true;
        if (quote == Quote::Double) {
            if (c == '"') quote = Quote::None;
            continue;
        }
        if (c == '\'') quote = Quote::Single;
        else if (c == '"') quote = Quote::Double;
        else if (std::string_view("&()*;<>?[~|").find(c) != std::string_view::npos) return true;
    }
    return false;
}

std::expected<HelperCommand, LibraryError> helper_command(std::string_view line) {
    if (line.starts_with('!')) return HelperCommand{std::string(line.substr(1)), std::nullopt};
    std::string_view t = trim_ascii_space(line);
    std::optional<char> quote;
    std::string_view s = t;
    if (t.starts_with('"') || t.starts_with('\'')) {
        quote = t.front();
        s = t.substr(1);
    }
    if (is_absolute_helper_path(s)) return absolute_executable_command(t, s, quote);
    return word_command(t);
}

}  // namespace tarvel
