#include "transport/push_destination.hpp"

#include "git/git_handles.hpp"
#include "transport/remote_choice.hpp"

#include <string_view>

namespace tarvel {

namespace {

using RefspecHandle = GitHandle<git_refspec, git_refspec_free>;

std::optional<std::string> configured_text(git_config* config, const std::string& key) {
    const char* value = nullptr;
    if (git_config_get_string(&value, config, key.c_str()) != 0 || value == nullptr || value[0] == '\0')
        return std::nullopt;
    return std::string(value);
}

RefspecHandle parsed(const std::string& text, bool fetch) {
    git_refspec* raw = nullptr;
    if (text.starts_with('^') || git_refspec_parse(&raw, text.c_str(), fetch ? 1 : 0) != 0) return nullptr;
    return RefspecHandle(raw);
}

std::string_view text_or_empty(const char* text) { return text == nullptr ? std::string_view() : text; }

// How git resolves the source of a push refspec without a pattern to the current branch: its full
// or short name, or HEAD.
bool names_branch(std::string_view source, const std::string& branch) {
    return source == "HEAD" || source == "@" || source == branch || source == "heads/" + branch ||
           source == "refs/heads/" + branch;
}

// The remote's reference for `spec` applied to the branch, when the spec's source is the branch.
std::optional<std::string> mapped(const git_refspec* spec, const std::string& branch) {
    const std::string local = "refs/heads/" + branch;
    const std::string_view source = text_or_empty(git_refspec_src(spec));
    const std::string_view target = text_or_empty(git_refspec_dst(spec));
    if (source.find('*') != std::string_view::npos) {
        if (!git_refspec_src_matches(spec, local.c_str())) return std::nullopt;
        if (target.empty()) return local;
        GitBuf out;
        if (git_refspec_transform(&out.buf, spec, local.c_str()) != 0) return std::nullopt;
        return std::string(out.buf.ptr, out.buf.size);
    }
    // ":" pushes the branches both sides have under the same name.
    if (source.empty() && target.empty()) return local;
    if (!names_branch(source, branch)) return std::nullopt;
    if (target.empty()) return local;
    if (target.starts_with("refs/")) return std::string(target);
    // An unqualified destination for a branch is a branch, as git takes it.
    return "refs/heads/" + std::string(target);
}

}  // namespace

std::string push_destination_ref(const ConfiguredRemote& remote, const std::string& branch) {
    for (const std::string& text : remote.push_refspecs) {
        const RefspecHandle spec = parsed(text, false);
        if (!spec) continue;
        if (auto destination = mapped(spec.get(), branch)) return *destination;
    }
    return "refs/heads/" + branch;
}

std::expected<PushDestination, ErrorChain> choose_push_destination(git_config* config, const RemoteConfig& remotes,
                                                                   const std::string& branch,
                                                                   const std::optional<std::string>& requested) {
    std::optional<std::string> wanted = requested;
    if (!wanted) wanted = configured_text(config, "branch." + branch + ".pushremote");
    if (!wanted) wanted = configured_text(config, "remote.pushdefault");
    auto name = choose_remote(remotes, wanted);
    if (!name) return std::unexpected(std::move(name.error()));
    const ConfiguredRemote* remote = remotes.find(*name);
    if (remote == nullptr)
        return std::unexpected(ErrorChain::message("remote " + *name + " cannot be loaded from the configuration"));
    return PushDestination{*name, push_destination_ref(*remote, branch)};
}

std::optional<std::string> tracking_ref_for(const ConfiguredRemote& remote, const std::string& destination) {
    for (const std::string& text : remote.fetch_refspecs) {
        const RefspecHandle spec = parsed(text, true);
        if (!spec || !git_refspec_src_matches(spec.get(), destination.c_str())) continue;
        if (text_or_empty(git_refspec_dst(spec.get())).empty()) continue;
        GitBuf tracking;
        if (git_refspec_transform(&tracking.buf, spec.get(), destination.c_str()) != 0) continue;
        return std::string(tracking.buf.ptr, tracking.buf.size);
    }
    return std::nullopt;
}

}  // namespace tarvel
