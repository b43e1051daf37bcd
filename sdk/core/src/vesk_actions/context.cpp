/*
 * Merges action contexts field by field and turns code identifiers into readable labels.
 */
#include <vesk_actions/context.hpp>

#include <cctype>
#include <vector>

namespace vesk_actions {

ActionContext ActionContext::with_action_source(std::string id, std::string name) && {
    source = ActionSource{std::move(id), std::move(name)};
    return std::move(*this);
}

// Fields already set on this context win, and each empty one is taken from other.
ActionContext ActionContext::enriched_by(const ActionContext& other) const {
    ActionContext out = *this;
    if (out.label.empty()) out.label = other.label;
    if (!out.source) out.source = other.source;
    if (!out.request_id) out.request_id = other.request_id;
    if (!out.resource_id) out.resource_id = other.resource_id;
    if (!out.state_document) out.state_document = other.state_document;
    return out;
}

// "HTTPServer_id" splits into HTTP, Server and id and becomes "HTTP server id"; "fooBar2Baz"
// becomes "Foo bar2 baz".
std::string humanize_identifier(std::string_view identifier) {
    auto is_upper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
    auto is_lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < identifier.size(); ++i) {
        const char c = identifier[i];
        // Separators only end the current word and are never copied to the output.
        if (c == '_' || c == '-' || c == '.' || c == ' ') {
            flush();
            continue;
        }
        if (!word.empty() && is_upper(c)) {
            const char prev = word.back();
            const bool next_lower = i + 1 < identifier.size() && is_lower(identifier[i + 1]);
            // lower->Upper starts a word; in "HTTPServer" the S starts one because e follows.
            if (is_lower(prev) || std::isdigit(static_cast<unsigned char>(prev)) || (is_upper(prev) && next_lower))
                flush();
        }
        word.push_back(c);
    }
    flush();
    std::string out;
    for (std::size_t w = 0; w < words.size(); ++w) {
        std::string part = words[w];
        // A single letter never counts as an acronym, so a lone "A" is lowercased here like any
        // other word.
        bool all_caps = part.size() > 1;
        for (char c : part)
            if (is_lower(c)) all_caps = false;
        if (!all_caps)
            for (auto& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only the first word is capitalised; the later ones stay lowercase unless they are
        // acronyms.
        if (w == 0 && !part.empty()) part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
        if (!out.empty()) out.push_back(' ');
        out += part;
    }
    return out;
}

}  // namespace vesk_actions
