#include "git/remote_config.hpp"

#include "git/git_handles.hpp"

#include <algorithm>

namespace tarvel {

namespace {

struct Scan {
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> instead_of;  // (prefix to replace, base), config order
    std::vector<std::pair<std::string, std::string>> push_instead_of;
};

// The base of a url.<base><suffix> key; a key without the <base> part ("url.insteadOf") is none, as
// git reads it.
std::optional<std::string_view> url_base(std::string_view key, std::string_view suffix) {
    constexpr std::string_view prefix = "url.";
    if (key.size() < prefix.size() + suffix.size() || !key.starts_with(prefix) || !key.ends_with(suffix))
        return std::nullopt;
    return key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
}

int scan_entry(const git_config_entry* entry, void* payload) {
    auto& scan = *static_cast<Scan*>(payload);
    std::string_view key(entry->name);
    if (key.starts_with("remote.")) {
        std::string_view rest = key.substr(7);
        if (rest.ends_with(".url")) scan.names.emplace_back(rest.substr(0, rest.size() - 4));
        else if (rest.ends_with(".pushurl")) scan.names.emplace_back(rest.substr(0, rest.size() - 8));
    } else if (const auto base = url_base(key, ".insteadof"); base && entry->value) {
        scan.instead_of.emplace_back(entry->value, *base);
    } else if (const auto push_base = url_base(key, ".pushinsteadof"); push_base && entry->value) {
        scan.push_instead_of.emplace_back(entry->value, *push_base);
    }
    return 0;
}

// The longest configured prefix of `url` is replaced by its base; the first one wins a tie.
std::optional<std::string> rewritten(const std::string& url,
                                     const std::vector<std::pair<std::string, std::string>>& rules) {
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& rule : rules) {
        if (!url.starts_with(rule.first) || (best && rule.first.size() <= best->first.size())) continue;
        if (rule.first.empty()) continue;
        best = &rule;
    }
    if (!best) return std::nullopt;
    return best->second + url.substr(best->first.size());
}

std::string rewrite_url(const std::string& url, const Scan& scan) {
    return rewritten(url, scan.instead_of).value_or(url);
}

std::optional<std::string> read_string(git_config* config, const std::string& key, bool& present) {
    const char* value = nullptr;
    present = git_config_get_string(&value, config, key.c_str()) == 0;
    if (!present || !value) return std::nullopt;
    return std::string(value);
}

int collect_value(const git_config_entry* entry, void* payload) {
    if (entry->value && entry->value[0] != '\0')
        static_cast<std::vector<std::string>*>(payload)->emplace_back(entry->value);
    return 0;
}

// Every non-empty value of a key that may be given more than once, in the configuration's order.
std::vector<std::string> read_all(git_config* config, const std::string& key) {
    std::vector<std::string> values;
    git_config_get_multivar_foreach(config, key.c_str(), nullptr, collect_value, &values);
    return values;
}

// As git: pushurls after insteadOf; without one, the urls pushInsteadOf rewrites, and only those;
// without such, the urls themselves.
std::vector<std::string> push_destinations(const std::vector<std::string>& urls,
                                           const std::vector<std::string>& push_urls, const Scan& scan) {
    std::vector<std::string> destinations;
    for (const std::string& push_url : push_urls) destinations.push_back(rewrite_url(push_url, scan));
    if (!destinations.empty()) return destinations;
    for (const std::string& url : urls)
        if (auto pushed = rewritten(url, scan.push_instead_of)) destinations.push_back(std::move(*pushed));
    if (!destinations.empty()) return destinations;
    for (const std::string& url : urls) destinations.push_back(rewrite_url(url, scan));
    return destinations;
}

struct RefspecValues {
    std::vector<std::string> values;
    std::vector<std::string> negative;  // fetch only: the sources of "^<source>" lines
    bool valid = true;
    int is_fetch = 1;
};

// git takes "^<source>" with a source that is a reference name or pattern, and nothing more.
bool valid_negative_source(std::string_view source) {
    if (source.empty() || source.starts_with('+') || source.starts_with('^')) return false;
    if (source.find(':') != std::string_view::npos) return false;
    // libgit2 refuses a pattern without a destination; with itself as one it checks the name alone.
    const std::string both = std::string(source) + ":" + std::string(source);
    git_refspec* spec = nullptr;
    if (git_refspec_parse(&spec, both.c_str(), 1) != 0) return false;
    git_refspec_free(spec);
    return true;
}

int collect_refspec(const git_config_entry* entry, void* payload) {
    auto& collected = *static_cast<RefspecValues*>(payload);
    if (collected.is_fetch && entry->value && entry->value[0] == '^') {
        const std::string_view source = entry->value + 1;
        if (valid_negative_source(source)) collected.negative.emplace_back(source);
        else collected.valid = false;
        return 0;
    }
    git_refspec* spec = nullptr;
    if (!entry->value || git_refspec_parse(&spec, entry->value, collected.is_fetch) != 0) {
        collected.valid = false;
        return 0;
    }
    git_refspec_free(spec);
    collected.values.emplace_back(entry->value);
    return 0;
}

bool prune_setting_readable(git_config* config, const std::string& key) {
    int value = 0;
    const int result = git_config_get_bool(&value, config, key.c_str());
    return result == 0 || result == GIT_ENOTFOUND;
}

std::optional<ConfiguredRemote> load_remote(git_config* config, const std::string& name, const Scan& scan) {
    int valid = 0;
    if (git_remote_name_is_valid(&valid, name.c_str()) != 0 || !valid) return std::nullopt;
    bool url_present = false;
    bool push_present = false;
    const auto url = read_string(config, "remote." + name + ".url", url_present);
    (void)read_string(config, "remote." + name + ".pushurl", push_present);
    if (!url_present && !push_present) return std::nullopt;

    ConfiguredRemote remote;
    remote.name = name;
    if (url && !url->empty()) remote.url = rewrite_url(*url, scan);
    const std::vector<std::string> urls = read_all(config, "remote." + name + ".url");
    for (const std::string& each : urls) remote.urls.push_back(rewrite_url(each, scan));
    remote.push_urls = push_destinations(urls, read_all(config, "remote." + name + ".pushurl"), scan);
    RefspecValues fetch;
    git_config_get_multivar_foreach(config, ("remote." + name + ".fetch").c_str(), nullptr, collect_refspec, &fetch);
    RefspecValues push;
    push.is_fetch = 0;
    git_config_get_multivar_foreach(config, ("remote." + name + ".push").c_str(), nullptr, collect_refspec, &push);
    if (!fetch.valid || !push.valid) return std::nullopt;
    if (!prune_setting_readable(config, "fetch.prune") ||
        !prune_setting_readable(config, "remote." + name + ".prune")) {
        return std::nullopt;
    }
    remote.fetch_refspecs = std::move(fetch.values);
    remote.negative_fetch_refspecs = std::move(fetch.negative);
    remote.push_refspecs = std::move(push.values);
    return remote;
}

}  // namespace

bool omitted_by_negative_refspec(const ConfiguredRemote& remote, std::string_view name) {
    for (const std::string& source : remote.negative_fetch_refspecs) {
        const size_t star = source.find('*');
        if (star == std::string::npos) {
            if (name == source) return true;
            continue;
        }
        const std::string_view prefix = std::string_view(source).substr(0, star);
        const std::string_view suffix = std::string_view(source).substr(star + 1);
        if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
            return true;
    }
    return false;
}

RemoteConfig RemoteConfig::read(git_config* config) {
    RemoteConfig result;
    Scan scan;
    if (git_config_foreach(config, scan_entry, &scan) != 0) return result;
    std::sort(scan.names.begin(), scan.names.end());
    scan.names.erase(std::unique(scan.names.begin(), scan.names.end()), scan.names.end());
    for (const std::string& name : scan.names) {
        if (auto remote = load_remote(config, name, scan)) result.remotes_.push_back(std::move(*remote));
    }
    result.names_ = std::move(scan.names);
    return result;
}

const ConfiguredRemote* RemoteConfig::find(std::string_view name) const {
    const auto found =
        std::lower_bound(remotes_.begin(), remotes_.end(), name,
                         [](const ConfiguredRemote& remote, std::string_view n) { return remote.name < n; });
    return found != remotes_.end() && found->name == name ? &*found : nullptr;
}

}  // namespace tarvel
