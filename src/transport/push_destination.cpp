#include "transport/push_destination.hpp"

#include "git/git_handles.hpp"
#include "transport/remote_choice.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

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

namespace {

bool configured_flag(git_config* config, const std::string& key) {
    int value = 0;
    return git_config_get_bool(&value, config, key.c_str()) == 0 && value != 0;
}

int collect_text(const git_config_entry* entry, void* payload) {
    if (entry->value) static_cast<std::vector<std::string>*>(payload)->emplace_back(entry->value);
    return 0;
}

std::vector<std::string> configured_texts(git_config* config, const std::string& key) {
    std::vector<std::string> values;
    git_config_get_multivar_foreach(config, key.c_str(), nullptr, collect_text, &values);
    return values;
}

ErrorChain no_upstream(const std::string& branch, const std::string& remote) {
    return ErrorChain::message(fmt::format(
        "The current branch {0} has no upstream branch. To push the current branch and set the remote as "
        "upstream, use git push --set-upstream {1} {0}. To have this happen automatically for branches without a "
        "tracking upstream, see 'push.autoSetupRemote' in 'git help config'.",
        branch, remote));
}

}  // namespace

std::expected<void, ErrorChain> apply_push_settings(git_config* config, const ConfiguredRemote& remote,
                                                    const std::string& branch, PushDestination& target) {
    if (configured_flag(config, "remote." + remote.name + ".mirror"))
        return std::unexpected(ErrorChain::message(fmt::format(
            "remote.{}.mirror is set: Tarvel pushes only the current branch, never a mirror; push with git push",
            remote.name)));
    target.follow_tags = configured_flag(config, "push.followtags");
    // git uses push.default only for a remote without push refspecs.
    if (!remote.push_refspecs.empty()) return {};

    std::string mode = configured_text(config, "push.default").value_or("simple");
    if (mode == "tracking") mode = "upstream";
    if (mode == "nothing")
        return std::unexpected(
            ErrorChain::message("You didn't specify any refspecs to push, and push.default is \"nothing\"."));
    if (mode == "matching") {
        target.matching = true;
        return {};
    }
    if (mode != "simple" && mode != "current" && mode != "upstream")
        return std::unexpected(ErrorChain::message(fmt::format("malformed value for push.default: {}", mode)));

    const std::string local = "refs/heads/" + branch;
    const auto upstream_remote = configured_text(config, "branch." + branch + ".remote");
    const std::vector<std::string> merges = configured_texts(config, "branch." + branch + ".merge");
    const bool has_upstream = upstream_remote && !merges.empty();
    const bool same_remote = upstream_remote.value_or("origin") == remote.name;
    target.destination = local;
    if (!has_upstream) {
        target.set_upstream = configured_flag(config, "push.autosetupremote");
        if (mode == "upstream" && same_remote && !target.set_upstream)
            return std::unexpected(no_upstream(branch, remote.name));
    }
    if (mode == "current") return {};
    if (mode == "upstream" && !same_remote)
        return std::unexpected(ErrorChain::message(fmt::format(
            "You are pushing to remote '{}', which is not the upstream of your current branch '{}', without "
            "telling me what to push to update which remote branch.",
            remote.name, branch)));
    if (!same_remote || !has_upstream) return {};
    if (merges.size() != 1)
        return std::unexpected(ErrorChain::message(
            fmt::format("The current branch {} has multiple upstream branches, refusing to push.", branch)));
    const std::string& merge = merges.front();
    if (mode == "upstream") {
        target.destination = merge.starts_with("refs/") ? merge : "refs/heads/" + merge;
        return {};
    }
    if (merge != local) {
        const std::string upstream_name = merge.starts_with("refs/heads/") ? merge.substr(11) : merge;
        return std::unexpected(ErrorChain::message(fmt::format(
            "The upstream branch of your current branch does not match the name of your current branch. To push "
            "to the upstream branch on the remote, use git push {0} HEAD:{1}; to push to the branch of the same "
            "name on the remote, use git push {0} HEAD. To choose either option permanently, see push.default in "
            "'git help config'.",
            remote.name, upstream_name)));
    }
    return {};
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
