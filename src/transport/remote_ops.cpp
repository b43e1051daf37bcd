#include "transport/remote_ops.hpp"

#include "git/checked_out_branch.hpp"
#include "git/git_handles.hpp"
#include "git/index_transaction.hpp"
#include "git/local_stop.hpp"
#include "git/remote_config.hpp"
#include "git/remote_url.hpp"
#include "git/repository_access.hpp"
#include "git/shallow_cut.hpp"
#include "git/snapshot_branches.hpp"
#include "git/tree_switch.hpp"
#include "git/text.hpp"
#include "transport/connectivity_check.hpp"
#include "transport/error_handover.hpp"
#include "transport/local_transport.hpp"
#include "transport/network_context.hpp"
#include "transport/pre_push_hook.hpp"
#include "transport/push_destination.hpp"
#include "transport/remote_callbacks.hpp"
#include "transport/remote_choice.hpp"
#include "transport/shallow_fetch.hpp"
#include "transport/shallow_push.hpp"
#include "transport/transport_registration.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <variant>
#include <vector>

// libgit2 1.5.1 loses memory in its regex matching for every configuration entry that
// git_remote_lookup, git_remote_list, git_branch_upstream and git_remote_update_tips scan, about a
// megabyte per operation in a repository with many branches. So the remote is read from one
// configuration snapshot by RemoteConfig, libgit2 talks to an unnamed remote made from its URL,
// and the references a fetch brings are written here.

namespace tarvel {

namespace {

using TransactionHandle = GitHandle<git_transaction, git_transaction_free>;
using RefspecHandle = GitHandle<git_refspec, git_refspec_free>;
using ReferenceIteratorHandle = GitHandle<git_reference_iterator, git_reference_iterator_free>;

std::expected<ConfigHandle, ErrorChain> repository_config(git_repository* repo) {
    git_config* raw = nullptr;
    if (int rc = git_repository_config(&raw, repo); rc < 0) return library_failure(rc);
    return ConfigHandle(raw);
}

std::optional<std::string> config_text(git_config* config, const std::string& key) {
    const char* value = nullptr;
    if (git_config_get_string(&value, config, key.c_str()) != 0 || value == nullptr) return std::nullopt;
    return std::string(value);
}

bool config_flag(git_config* config, const std::string& key, bool fallback) {
    int value = 0;
    if (git_config_get_bool(&value, config, key.c_str()) != 0) return fallback;
    return value != 0;
}

// Owns the texts a git_strarray points into.
struct Refspecs {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    git_strarray array() {
        pointers.clear();
        for (auto& text : texts) pointers.push_back(text.data());
        return git_strarray{pointers.data(), pointers.size()};
    }
};

// The chosen remote as the configuration describes it.
struct ChosenRemote {
    std::string name;
    ConfiguredRemote configured;
    ConfigHandle config;  // the snapshot it was read from
};

std::expected<ChosenRemote, ErrorChain> choose(git_repository* repo, const std::optional<std::string>& requested) {
    auto config = config_snapshot(repo);
    if (!config) return std::unexpected(std::move(config.error()));
    const RemoteConfig remotes = RemoteConfig::read(config->get());
    auto name = choose_remote(remotes, requested);
    if (!name) return std::unexpected(std::move(name.error()));
    const ConfiguredRemote* found = remotes.find(*name);
    if (found == nullptr)
        return std::unexpected(ErrorChain::message(fmt::format("remote {} cannot be loaded from the configuration", *name)));
    return ChosenRemote{*name, *found, std::move(*config)};
}

// git fetches from the first url line.
std::optional<std::string> fetch_url(const ConfiguredRemote& remote) {
    if (remote.urls.empty()) return std::nullopt;
    return remote.urls.front();
}

// An unnamed remote for `url` on `owner` (the repository, or a view of it), with a relative local
// path resolved against the repository. Made without insteadOf and default refspecs: the URL and
// refspecs given are the configured ones.
std::expected<RemoteHandle, ErrorChain> unnamed_remote(git_repository* repo, git_repository* owner,
                                                       const std::optional<std::string>& url, const std::string& name,
                                                       bool& local) {
    if (!url) return std::unexpected(ErrorChain::message(fmt::format("remote {} has no URL", name)));
    auto resolved = resolve_local_url(repo, *url);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    local = is_local_url(*url);
    git_remote_create_options options;
    git_remote_create_options_init(&options, GIT_REMOTE_CREATE_OPTIONS_VERSION);
    options.repository = owner;
    options.flags = GIT_REMOTE_CREATE_SKIP_INSTEADOF | GIT_REMOTE_CREATE_SKIP_DEFAULT_FETCHSPEC;
    git_remote* raw = nullptr;
    if (int rc = git_remote_create_with_opts(&raw, resolved->c_str(), &options); rc < 0) return library_failure(rc);
    return RemoteHandle(raw);
}

// libgit2's error for a failed call, with the last lines the server said added to it.
ErrorChain remote_failure(int code, const ServerLines& server) {
    LibraryError error = last_library_error(code);
    for (const std::string& line : server.kept()) error.message += fmt::format("; remote: {}", line);
    return ErrorChain(std::move(error));
}

// Registers the program's transports (once per process), then runs `call` with `config`
// published to them; the previous context is back when this returns.
template <typename Call>
std::expected<void, ErrorChain> with_transports(ConfigHandle config, const std::string& remote_name,
                                                const ServerLines& server, Call call) {
    if (auto failed = register_transports_once())
        return std::unexpected(ErrorChain(LibraryError{*failed, GIT_ERROR_NONE, GIT_ERROR}));
    auto guard = set_network_context(std::move(config), remote_name);
    if (int rc = call(); rc < 0) return std::unexpected(remote_failure(rc, server));
    return {};
}

struct RemoteHead {
    std::string name;
    git_oid id;
};

// The rules git matches a merge setting's short name with, in its order.
constexpr const char* merge_name_rules[] = {"{}",           "refs/{}",          "refs/tags/{}",
                                            "refs/heads/{}", "refs/remotes/{}", "refs/remotes/{}/HEAD"};

bool names_merge_ref(std::string_view name, const std::string& merge) {
    return std::ranges::any_of(merge_name_rules,
                               [&](const char* rule) { return name == fmt::format(fmt::runtime(rule), merge); });
}

struct HeadList {
    std::vector<RemoteHead> heads;
    const RemoteHead* find(std::string_view name) const {
        for (const RemoteHead& head : heads)
            if (head.name == name) return &head;
        return nullptr;
    }
};

std::expected<HeadList, ErrorChain> listed_heads(git_remote* remote) {
    const git_remote_head** raw = nullptr;
    size_t count = 0;
    if (int rc = git_remote_ls(&raw, &count, remote); rc < 0) return library_failure(rc);
    HeadList list;
    for (size_t i = 0; i < count; ++i) list.heads.push_back({raw[i]->name, raw[i]->oid});
    return list;
}

enum class TagMode { Follow, None, All };

TagMode tag_mode(git_config* config, const std::string& remote) {
    const auto option = config_text(config, "remote." + remote + ".tagopt");
    if (option == "--no-tags") return TagMode::None;
    if (option == "--tags") return TagMode::All;
    return TagMode::Follow;
}

bool descends_from(git_repository* repo, const ShallowCut& cut, const git_oid& commit, const git_oid& ancestor) {
    return descendant_within_cut(repo, cut, commit, ancestor).value_or(false);
}

std::expected<std::vector<RefspecHandle>, ErrorChain> parsed_refspecs(const std::vector<std::string>& texts) {
    std::vector<RefspecHandle> specs;
    for (const std::string& text : texts) {
        git_refspec* raw = nullptr;
        if (int rc = git_refspec_parse(&raw, text.c_str(), 1); rc < 0) return library_failure(rc);
        specs.emplace_back(raw);
    }
    return specs;
}

bool reference_exists(git_repository* repo, const std::string& name) {
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo, name.c_str()) != 0) return false;
    git_reference_free(raw);
    return true;
}

// git's automatic tag following: each tag of the remote not here yet whose tag object, or what
// it peels to, is here after the download (fetched now or there before). A tag that points at
// commits not fetched stays on the remote.
std::vector<RemoteHead> tags_to_follow(git_repository* repo, const HeadList& heads) {
    std::vector<RemoteHead> tags;
    git_odb* raw = nullptr;
    if (git_repository_odb(&raw, repo) < 0) return tags;
    const GitHandle<git_odb, git_odb_free> odb(raw);
    for (std::size_t i = 0; i < heads.heads.size(); ++i) {
        const RemoteHead& head = heads.heads[i];
        if (!head.name.starts_with("refs/tags/") || head.name.ends_with("^{}")) continue;
        if (reference_exists(repo, head.name)) continue;  // an existing tag is never moved by following
        // The server lists a tag's peeled line right after it.
        const std::string peeled_name = head.name + "^{}";
        const RemoteHead* peeled = i + 1 < heads.heads.size() && heads.heads[i + 1].name == peeled_name
                                       ? &heads.heads[i + 1]
                                       : heads.find(peeled_name);
        if (git_odb_exists(odb.get(), &head.id) || (peeled && git_odb_exists(odb.get(), &peeled->id)))
            tags.push_back(head);
    }
    return tags;
}

// Those of `tags` whose tag object has not come yet: they are fetched in a second round.
std::vector<std::string> missing_tag_objects(git_repository* repo, const std::vector<RemoteHead>& tags) {
    std::vector<std::string> refspecs;
    git_odb* raw = nullptr;
    if (git_repository_odb(&raw, repo) < 0) return refspecs;
    const GitHandle<git_odb, git_odb_free> odb(raw);
    for (const RemoteHead& tag : tags)
        if (!git_odb_exists(odb.get(), &tag.id)) refspecs.push_back(fmt::format("{0}:{0}", tag.name));
    return refspecs;
}

// Writes what a fetch brought, as git fetch does: each fetched reference through the refspecs
// (a non-forced one only by fast-forward, a tag never moved), the followed tags, pruning when
// configured, and FETCH_HEAD. Planned first, so that nothing is written when a checked-out branch
// would move or when the new history is not whole here.
class TipUpdate {
public:
    TipUpdate(git_repository* repo, const ShallowCut& cut, const ChosenRemote& remote, std::string url,
              const HeadList& heads, const std::vector<RemoteHead>& followed)
        : repo_(repo), cut_(cut), remote_(remote), url_(std::move(url)), heads_(heads), followed_(followed),
          reflog_(fmt::format("fetch {}", remote.name)) {}

    // Works out what to write; refuses, writing nothing, when a checked-out branch would move.
    std::expected<void, ErrorChain> plan(const std::vector<RefspecHandle>& specs) {
        std::set<std::string> stored;
        for (const RemoteHead& head : heads_.heads) {
            if (head.name.ends_with("^{}") || omitted(head.name)) continue;
            for (const RefspecHandle& spec : specs) {
                if (!git_refspec_src_matches(spec.get(), head.name.c_str())) continue;
                fetched(head);
                const char* dst = git_refspec_dst(spec.get());
                if (dst == nullptr || dst[0] == '\0') continue;
                GitBuf local;
                if (git_refspec_transform(&local.buf, spec.get(), head.name.c_str()) < 0) continue;
                std::string local_name(local.buf.ptr, local.buf.size);
                if (!stored.insert(local_name).second) continue;
                planned_.push_back({std::move(local_name), &head, git_refspec_force(spec.get()) != 0});
            }
        }
        for (const RemoteHead& tag : followed_) {
            if (!stored.insert(tag.name).second) continue;
            fetched(tag);
            planned_.push_back({tag.name, &tag, false});
        }
        for (const Planned& update : planned_) {
            if (!update.name.starts_with("refs/heads/")) continue;
            if (const auto holder = work_tree_holding_branch(repo_, update.name))
                return std::unexpected(ErrorChain::message(
                    fmt::format("refusing to fetch into branch '{}' checked out at '{}'", update.name, *holder)));
        }
        return {};
    }

    // Every fetched tip, FETCH_HEAD's included: what must be connected before anything is written.
    std::vector<git_oid> tips() const {
        std::vector<git_oid> ids;
        for (const RemoteHead* head : fetch_head_) ids.push_back(head->id);
        return ids;
    }

    std::expected<void, ErrorChain> write(const std::vector<RefspecHandle>& specs) {
        // FETCH_HEAD first: a pull merges what it names, so no reference moves unless it holds this fetch.
        if (auto written = write_fetch_head(); !written) return written;
        // The reflog's identity, read once: libgit2 would read the configuration again for each
        // reference, which with tens of thousands of them is most of the fetch.
        git_signature* who = nullptr;
        if (git_signature_default(&who, repo_) == 0) {
            (void)git_repository_set_ident(repo_, who->name, who->email);
            git_signature_free(who);
        }
        git_error_clear();
        for (const Planned& update : planned_)
            if (auto updated = this->update(update.name, update.head->id, update.forced); !updated) return updated;
        if (config_flag(remote_.config.get(), "remote." + remote_.name + ".prune",
                        config_flag(remote_.config.get(), "fetch.prune", false)))
            prune(specs);
        if (!rejected_.empty()) return std::unexpected(ErrorChain::message(rejected_.front()));
        return {};
    }

private:
    std::expected<void, ErrorChain> update(const std::string& name, const git_oid& id, bool forced) {
        git_reference* raw = nullptr;
        const int found = git_reference_lookup(&raw, repo_, name.c_str());
        const ReferenceHandle current(found == 0 ? raw : nullptr);
        const git_oid* old_id = current ? git_reference_target(current.get()) : nullptr;
        std::string how = "storing head";
        if (old_id != nullptr) {
            if (git_oid_equal(old_id, &id)) return {};
            if (std::string_view(name).starts_with("refs/tags/") && !forced) {
                rejected_.push_back(fmt::format("rejected {}: would clobber existing tag", name));
                return {};
            }
            if (descends_from(repo_, cut_, id, *old_id)) {
                how = "fast-forward";
            } else if (forced) {
                how = "forced-update";
            } else {
                rejected_.push_back(fmt::format("rejected {}: non-fast-forward", name));
                return {};
            }
        }
        const std::string message = fmt::format("{}: {}", reflog_, how);
        git_reference* written = nullptr;
        const int rc = old_id ? git_reference_create_matching(&written, repo_, name.c_str(), &id, 1, old_id,
                                                              message.c_str())
                              : git_reference_create(&written, repo_, name.c_str(), &id, 0, message.c_str());
        if (rc < 0) return library_failure(rc);
        git_reference_free(written);
        return {};
    }

    // Symbolic references (refs/remotes/origin/HEAD) are never pruned, as git never prunes them.
    void prune(const std::vector<RefspecHandle>& specs) {
        git_reference_iterator* raw = nullptr;
        if (git_reference_iterator_new(&raw, repo_) < 0) return;
        const ReferenceIteratorHandle iterator(raw);
        std::vector<std::string> gone;
        git_reference* ref = nullptr;
        while (git_reference_next(&ref, iterator.get()) == 0) {
            const ReferenceHandle owned(ref);
            const char* name = git_reference_name(ref);
            if (git_reference_type(ref) != GIT_REFERENCE_DIRECT) continue;
            if (std::string_view(name).starts_with("refs/tags/")) continue;
            for (const RefspecHandle& spec : specs) {
                if (git_refspec_dst(spec.get()) && git_refspec_dst_matches(spec.get(), name)) {
                    GitBuf source;
                    if (git_refspec_rtransform(&source.buf, spec.get(), name) < 0) continue;
                    const std::string_view remote_name(source.buf.ptr, source.buf.size);
                    // What a negative refspec leaves out is not fetched, so never stale either.
                    if (!heads_.find(remote_name) && !omitted(remote_name)) gone.emplace_back(name);
                    break;
                }
            }
        }
        for (const std::string& name : gone) {
            git_reference* found = nullptr;
            if (git_reference_lookup(&found, repo_, name.c_str()) != 0) continue;
            (void)git_reference_delete(found);
            git_reference_free(found);
        }
    }

    bool omitted(std::string_view name) const { return omitted_by_negative_refspec(remote_.configured, name); }

    void fetched(const RemoteHead& head) {
        for (const RemoteHead* seen : fetch_head_)
            if (seen == &head) return;
        fetch_head_.push_back(&head);
    }

    // The branch the current branch merges from, when it is set to this remote.
    std::optional<std::string> merge_ref() const {
        git_reference* raw = nullptr;
        if (git_repository_head(&raw, repo_) != 0) return std::nullopt;
        const ReferenceHandle head(raw);
        if (!git_reference_is_branch(head.get())) return std::nullopt;
        const std::string branch = git_reference_shorthand(head.get());
        if (config_text(remote_.config.get(), "branch." + branch + ".remote") != remote_.name) return std::nullopt;
        return config_text(remote_.config.get(), "branch." + branch + ".merge");
    }

    // FETCH_HEAD as git names it in its words: from the top of the work tree, else in the git folder.
    std::string fetch_head_shown(const std::filesystem::path& path) const {
        const std::filesystem::path base = work_tree_root(repo_).value_or(git_repository_path(repo_));
        const std::filesystem::path relative = path.lexically_relative(base);
        if (relative.empty() || *relative.begin() == "..") return path.string();
        return relative.string();
    }

    std::expected<void, ErrorChain> write_fetch_head() const {
        std::string url = url_;
        while (url.size() > 1 && url.back() == '/') url.pop_back();
        if (url.size() > 4 && url.ends_with(".git")) url.resize(url.size() - 4);
        const auto merge = merge_ref();
        std::string merged;
        std::string others;
        for (const RemoteHead* head : fetch_head_) {
            const std::string_view name = head->name;
            std::string what;
            if (name.starts_with("refs/heads/")) what = fmt::format("branch '{}' of ", name.substr(11));
            else if (name.starts_with("refs/tags/")) what = fmt::format("tag '{}' of ", name.substr(10));
            else if (name != "HEAD") what = fmt::format("'{}' of ", name);
            const bool for_merge = merge && names_merge_ref(name, *merge);
            (for_merge ? merged : others) += fmt::format("{}\t{}\t{}{}\n", git_oid_tostr_s(&head->id),
                                                         for_merge ? "" : "not-for-merge", what, url);
        }
        const auto path = std::filesystem::path(git_repository_path(repo_)) / "FETCH_HEAD";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return std::unexpected(ErrorChain::message(
                fmt::format("cannot open '{}': {}", fetch_head_shown(path), std::strerror(errno))));
        const std::string text = merged + others;
        std::string_view left = text;
        int failed = 0;
        while (!left.empty() && failed == 0) {
            const ssize_t n = ::write(fd, left.data(), left.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failed = n < 0 ? errno : EIO;
            else left.remove_prefix(static_cast<size_t>(n));
        }
        if (::close(fd) != 0 && failed == 0) failed = errno;
        if (failed != 0)
            return std::unexpected(ErrorChain::message(
                fmt::format("cannot write '{}': {}", fetch_head_shown(path), std::strerror(failed))));
        return {};
    }

    git_repository* repo_;
    const ShallowCut& cut_;
    const ChosenRemote& remote_;
    std::string url_;
    const HeadList& heads_;
    const std::vector<RemoteHead>& followed_;
    std::string reflog_;
    struct Planned {
        std::string name;
        const RemoteHead* head;
        bool forced;
    };
    std::vector<Planned> planned_;
    std::vector<const RemoteHead*> fetch_head_;
    std::vector<std::string> rejected_;
};

struct CurrentBranch {
    ReferenceHandle head;
    std::string name;  // empty when not valid UTF-8
};

std::expected<CurrentBranch, ErrorChain> current_branch(git_repository* repo, const char* no_head,
                                                        const char* not_a_branch) {
    git_reference* raw = nullptr;
    if (int rc = git_repository_head(&raw, repo); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc).with_context(no_head));
    ReferenceHandle head(raw);
    if (!git_reference_is_branch(head.get())) return std::unexpected(ErrorChain::message(not_a_branch));
    const char* shorthand = git_reference_shorthand(head.get());
    std::string name = shorthand && is_valid_utf8(shorthand) ? shorthand : "";
    return CurrentBranch{std::move(head), std::move(name)};
}

TreeHandle tree_of(git_repository* repo, const git_oid& commit_id) {
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &commit_id) < 0) return nullptr;
    const CommitHandle commit(raw);
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit.get()) < 0) return nullptr;
    return TreeHandle(tree);
}

// Where `to` puts a file but the work tree holds a folder, the folder must hold nothing but tracked
// files that go away: anything else (untracked, ignored, an empty folder) would be lost or block
// the switch half way.
std::expected<void, ErrorChain> check_folders_in_the_way(git_repository* repo, git_index* index, git_tree* from,
                                                         git_tree* to) {
    const auto root = work_tree_root(repo);
    if (!root) return std::unexpected(ErrorChain::message("repository has no work tree"));
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
    git_diff* raw = nullptr;
    if (int rc = git_diff_tree_to_tree(&raw, repo, from, to, &options); rc < 0) return library_failure(rc);
    const DiffHandle diff(raw);
    for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (delta->status == GIT_DELTA_DELETED || delta->new_file.mode == GIT_FILEMODE_COMMIT) continue;
        const std::filesystem::path folder = *root / delta->new_file.path;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const std::string relative = std::filesystem::relative(it->path(), *root).generic_string();
            const bool is_folder = it->is_directory() && !it->is_symlink();
            if (is_folder && !std::filesystem::is_empty(it->path())) continue;
            size_t position = 0;
            if (!is_folder && git_index_find(&position, index, relative.c_str()) == 0) continue;
            return std::unexpected(ErrorChain::message(
                fmt::format("untracked working tree file {} would be removed", relative + (is_folder ? "/" : ""))));
        }
        if (error) return std::unexpected(ErrorChain::system(error));
    }
    return {};
}

// The fast-forward as one step: everything that can refuse (the branch's lock, the index lock, a
// local change or untracked file in the way, a path beyond a link) is asked before the first file
// changes, and the files are put back if a later step fails.
std::expected<void, ErrorChain> fast_forward(git_repository* repo, const std::string& branch, const git_oid& target) {
    constexpr const char* in_the_way = "cannot pull over local changes";
    const std::string refname = "refs/heads/" + branch;
    git_reference* ref_raw = nullptr;
    if (int rc = git_reference_lookup(&ref_raw, repo, refname.c_str()); rc < 0) return library_failure(rc);
    ReferenceHandle ref(ref_raw);
    const git_oid* previous = git_reference_target(ref.get());
    git_object* object_raw = nullptr;
    if (int rc = git_object_lookup(&object_raw, repo, &target, GIT_OBJECT_ANY); rc < 0) return library_failure(rc);
    ObjectHandle object(object_raw);
    const TreeHandle from = previous ? tree_of(repo, *previous) : nullptr;
    const TreeHandle to = tree_of(repo, target);
    if (!from || !to) return std::unexpected(ErrorChain::message("cannot read the trees of the fast-forward"));

    // Held until both locks are released: a quit waits for it, and the switch takes itself back.
    const auto writing = LocalWrite::begin();
    if (!writing) return std::unexpected(ErrorChain::message("interrupted: the program is ending"));
    git_transaction* tx_raw = nullptr;
    if (int rc = git_transaction_new(&tx_raw, repo); rc < 0) return library_failure(rc);
    TransactionHandle transaction(tx_raw);
    if (int rc = git_transaction_lock_ref(transaction.get(), refname.c_str()); rc < 0) return library_failure(rc);
    auto index = IndexTransaction::begin(repo);
    if (!index) return std::unexpected(std::move(index.error()));

    if (auto safe = check_switch_safe(repo, object.get(), SwitchWords::Merge); !safe)
        return std::unexpected(std::move(safe.error()).with_context(in_the_way));
    if (auto clear = check_folders_in_the_way(repo, index->index(), from.get(), to.get()); !clear)
        return std::unexpected(std::move(clear.error()).with_context(in_the_way));
    if (auto inside = check_work_tree_switch(repo, from.get(), to.get()); !inside)
        return std::unexpected(std::move(inside.error()).with_context(in_the_way));

    // A failed switch has taken itself back; a later failure takes it back here.
    auto switched = switch_work_tree(repo, index->index(), from.get(), to.get());
    if (!switched) return std::unexpected(std::move(switched.error()).with_context(in_the_way));
    const auto put_back = [&] { switched->undo(); };
    if (auto prepared = index->prepare(); !prepared) {
        put_back();
        return prepared;
    }
    int rc = git_transaction_set_target(transaction.get(), refname.c_str(), &target, nullptr, "pull: fast-forward");
    if (rc == 0) rc = git_transaction_commit(transaction.get());
    if (rc < 0) {
        auto failure = ErrorChain::from_libgit2(rc);
        put_back();
        return std::unexpected(std::move(failure));
    }
    if (auto written = index->commit(); !written) {
        git_reference* back = nullptr;
        if (git_reference_create_matching(&back, repo, refname.c_str(), previous, 1, &target,
                                          "pull: fast-forward undone") == 0)
            git_reference_free(back);
        put_back();
        return written;
    }
    return {};
}

// The branch HEAD names (born or not) and where it merges from: branch.<name>.remote and .merge.
struct BranchUpstream {
    std::string branch;
    std::optional<std::string> remote;
    std::optional<std::string> merge;
};

std::optional<BranchUpstream> head_upstream(git_repository* repo, git_config* config) {
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo, "HEAD") != 0) return std::nullopt;
    const ReferenceHandle head(raw);
    const char* target = git_reference_symbolic_target(head.get());
    if (target == nullptr || !std::string_view(target).starts_with("refs/heads/")) return std::nullopt;
    BranchUpstream upstream{std::string(target).substr(11), std::nullopt, std::nullopt};
    upstream.remote = config_text(config, "branch." + upstream.branch + ".remote");
    upstream.merge = config_text(config, "branch." + upstream.branch + ".merge");
    return upstream;
}

// The listed head a merge setting names, matched as git matches a short name.
const RemoteHead* merge_head(const HeadList& heads, const std::string& merge) {
    for (const char* rule : merge_name_rules)
        if (const RemoteHead* head = heads.find(fmt::format(fmt::runtime(rule), merge))) return head;
    return nullptr;
}

// What git pull would do beyond a fast-forward, from branch.<name>.rebase (else pull.rebase) and
// pull.ff. A rebase of no commits of one's own is a fast-forward, so only a diverged branch is
// refused for it; pull.ff=false makes a merge commit even where a fast-forward would do.
struct PullSettings {
    std::optional<std::string> rebase;  // the setting that asks for a rebase, as "key=value"
    bool no_fast_forward = false;        // pull.ff=false

    static PullSettings read(git_config* config, const std::string& branch) {
        PullSettings settings;
        for (const std::string key : {"branch." + branch + ".rebase", std::string("pull.rebase")}) {
            const auto value = config_text(config, key);
            if (!value) continue;
            int enabled = 0;
            const bool rebases = git_config_parse_bool(&enabled, value->c_str()) == 0 ? enabled != 0 : true;
            if (rebases) settings.rebase = key + "=" + *value;
            break;
        }
        const auto fast_forward = config_text(config, "pull.ff");
        int enabled = 1;
        settings.no_fast_forward = fast_forward && *fast_forward != "only" &&
                                   git_config_parse_bool(&enabled, fast_forward->c_str()) == 0 && enabled == 0;
        return settings;
    }

    // The refusal, when the settings ask for more than the fast-forward (if any) that is possible.
    std::optional<ErrorChain> refusal(bool can_fast_forward) const {
        if (rebase && !can_fast_forward)
            return ErrorChain::message(fmt::format(
                "{} asks to rebase, and Tarvel only fast-forwards: nothing was pulled; pull with git pull", *rebase));
        if (!rebase && no_fast_forward)
            return ErrorChain::message(
                "pull.ff=false asks for a merge commit, and Tarvel only fast-forwards: nothing was pulled; pull with "
                "git pull");
        return std::nullopt;
    }
};

// What a fetch saw: the remote's name and the references it listed.
struct FetchResult {
    std::string remote;
    HeadList heads;
};

std::expected<FetchResult, ErrorChain> fetch_heads(git_repository* repo, const std::optional<std::string>& requested) {
    auto chosen = choose(repo, requested);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    const std::string context = fmt::format("git fetch {}", chosen->name);
    auto cut = ShallowCut::read(repo);
    if (!cut) return std::unexpected(std::move(cut.error()).with_context(context));
    // Every download is negotiated by the transport (transport/shallow_fetch.hpp): libgit2 1.5.1
    // would sort every local reference into its walk one at a time, quadratic in their number.
    std::optional<ShallowFetch> shallow;
    RepositoryHandle view;
    {
        auto haves = haves_within_cut(repo, *cut, shallow_have_limit, !cut->empty());
        if (!haves) return std::unexpected(std::move(haves.error()).with_context(context));
        auto refless = refless_view(repo);
        if (!refless) return std::unexpected(std::move(refless.error()).with_context(context));
        view = std::move(*refless);
        shallow = ShallowFetch{std::vector<git_oid>(cut->commits().begin(), cut->commits().end()), std::move(*haves)};
    }
    bool local = false;
    auto remote = unnamed_remote(repo, view ? view.get() : repo, fetch_url(chosen->configured), chosen->name, local);
    if (!remote) return std::unexpected(std::move(remote.error()).with_context(context));
    auto captured = config_snapshot(repo);
    if (!captured) return std::unexpected(std::move(captured.error()));
    CredentialCallbackState credentials{std::move(*captured)};
    git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
    options.callbacks = fetch_callbacks(credentials);
    if (local) options.callbacks.transport = local_transport_entry;
    // Tags are wanted only through the refspecs; the ones to follow are picked after the download.
    options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
    const TagMode tags = tag_mode(chosen->config.get(), chosen->name);
    Refspecs refspecs;
    for (const std::string& text : chosen->configured.fetch_refspecs)
        if (is_valid_utf8(text)) refspecs.texts.push_back(text);
    if (tags == TagMode::All) refspecs.texts.emplace_back("refs/tags/*:refs/tags/*");
    auto specs = parsed_refspecs(refspecs.texts);
    if (!specs) return std::unexpected(std::move(specs.error()).with_context(context));
    // As git fetch: the ref the current branch merges from comes along from the branch's own remote,
    // into FETCH_HEAD only when no refspec maps it; a short name as git reads it, a tag or a branch.
    if (const auto upstream = head_upstream(repo, chosen->config.get());
        upstream && upstream->remote == chosen->name && upstream->merge && is_valid_utf8(*upstream->merge)) {
        const std::string& merge = *upstream->merge;
        const std::vector<std::string> sources =
            merge.starts_with("refs/") ? std::vector<std::string>{merge}
                                       : std::vector<std::string>{"refs/tags/" + merge, "refs/heads/" + merge};
        for (const std::string& source : sources) {
            if (std::ranges::any_of(*specs, [&](const RefspecHandle& spec) {
                    return git_refspec_src_matches(spec.get(), source.c_str()) != 0;
                }))
                continue;
            git_refspec* raw = nullptr;
            if (git_refspec_parse(&raw, source.c_str(), 1) == 0) {
                specs->emplace_back(raw);
                refspecs.texts.push_back(source);
            }
        }
    }
    auto published = repository_config(repo);
    if (!published) return std::unexpected(std::move(published.error()));

    const git_strarray wanted = refspecs.array();
    const std::set<std::string> packs_before = pack_files(repo);
    HeadList heads;
    std::vector<RemoteHead> followed;
    auto fetched = with_transports(std::move(*published), chosen->name, credentials.server_lines, [&] {
        std::optional<ShallowFetchGuard> shallow_guard;
        if (shallow) shallow_guard.emplace(std::move(*shallow));
        int rc = git_remote_download(remote->get(), &wanted, &options);
        if (rc == 0) {
            if (auto listed = listed_heads(remote->get())) heads = std::move(*listed);
            else rc = GIT_ERROR;
        }
        if (rc == 0 && tags == TagMode::Follow) {
            followed = tags_to_follow(repo, heads);
            // Tags on commits that were here already: their tag objects come in a second round.
            Refspecs second;
            second.texts = missing_tag_objects(repo, followed);
            if (!second.texts.empty()) {
                git_remote_disconnect(remote->get());
                const git_strarray more = second.array();
                rc = git_remote_download(remote->get(), &more, &options);
                auto relisted = rc == 0 ? listed_heads(remote->get()) : std::expected<HeadList, ErrorChain>{};
                if (rc == 0 && !relisted) rc = GIT_ERROR;
                if (rc == 0) {
                    // What the remote lists now is what was fetched; a tag gone meanwhile is not followed.
                    std::erase_if(followed, [&](RemoteHead& tag) {
                        const RemoteHead* now = relisted->find(tag.name);
                        if (now) tag.id = now->id;
                        return now == nullptr;
                    });
                }
            }
        }
        git_remote_disconnect(remote->get());
        return rc;
    });
    if (!fetched) return std::unexpected(std::move(fetched.error()).with_context(context));
    TipUpdate update(repo, *cut, *chosen, git_remote_url(remote->get()), heads, followed);
    if (auto planned = update.plan(*specs); !planned)
        return std::unexpected(std::move(planned.error()).with_context(context));
    const std::vector<git_oid> tips = update.tips();
    if (auto connected = check_connected(repo, tips, packs_before); !connected) {
        discard_new_packs(repo, packs_before, tips);
        const std::string url =
            masked_remote_url(fetch_url(chosen->configured).value_or(git_remote_url(remote->get())));
        return std::unexpected(std::move(connected.error())
                                   .with_context(fmt::format("{} did not send all necessary objects", url))
                                   .with_context(context));
    }
    if (auto written = update.write(*specs); !written)
        return std::unexpected(std::move(written.error()).with_context(context));
    // A pull merges only what was fetched: not what a negative refspec left out.
    std::erase_if(heads.heads, [&](const RemoteHead& head) {
        return omitted_by_negative_refspec(chosen->configured, head.name);
    });
    return FetchResult{chosen->name, std::move(heads)};
}

}  // namespace

std::expected<std::string, ErrorChain> fetch_remote(const std::filesystem::path& repo_path,
                                                    const std::optional<std::string>& requested) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto fetched = fetch_heads(repo->get(), requested);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    return std::move(fetched->remote);
}

std::expected<void, ErrorChain> pull_fast_forward(const std::filesystem::path& repo_path,
                                                  const std::optional<std::string>& requested) {
    // As git pull: from the remote the current branch merges from, unless another one is asked for;
    // a branch that merges from a local branch (remote ".") needs no fetch.
    std::optional<FetchResult> fetched;
    {
        auto repo = open_repository(repo_path);
        if (!repo) return std::unexpected(std::move(repo.error()));
        auto config = config_snapshot(repo->get());
        if (!config) return std::unexpected(std::move(config.error()));
        const auto upstream = head_upstream(repo->get(), config->get());
        std::optional<std::string> source = requested;
        if (!requested && upstream && upstream->remote) source = upstream->remote;
        if (source != ".") {
            auto result = fetch_heads(repo->get(), source);
            if (!result) return std::unexpected(std::move(result.error()));
            fetched = std::move(*result);
        }
    }
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto current = current_branch(repo->get(), "no HEAD to pull into", "not on a branch — cannot pull");
    if (!current) return std::unexpected(std::move(current.error()));

    git_reference* raw = nullptr;
    if (int rc = git_branch_lookup(&raw, repo->get(), current->name.c_str(), GIT_BRANCH_LOCAL); rc < 0)
        return library_failure(rc);
    ReferenceHandle branch(raw);
    auto config = config_snapshot(repo->get());
    if (!config) return std::unexpected(std::move(config.error()));
    const auto branch_remote = config_text(config->get(), "branch." + current->name + ".remote");
    const auto branch_merge = config_text(config->get(), "branch." + current->name + ".merge");
    if (requested && branch_remote && *branch_remote != *requested)
        return std::unexpected(ErrorChain::message(fmt::format(
            "You asked to pull from the remote '{}', but did not specify a branch. Because this is not the default "
            "configured remote for your current branch, you must specify a branch on the command line.",
            *requested)));
    // Only what this fetch brought counts: a remote-tracking branch left from earlier says nothing.
    const RemoteHead* merged = nullptr;
    if (fetched && branch_merge && branch_remote == fetched->remote) {
        merged = merge_head(fetched->heads, *branch_merge);
        if (merged == nullptr)
            return std::unexpected(ErrorChain::message(
                fmt::format("Your configuration specifies to merge with the ref '{}' from the remote, but no such "
                            "ref was fetched.",
                            *branch_merge)));
    }
    // What was fetched for the merge ref, as git pull merges FETCH_HEAD, whether or not a refspec
    // maps it to a remote-tracking branch; else the upstream as the loader reads it
    // (git_branch_upstream looks the remote up again, with its leak).
    const ReferenceHandle upstream =
        merged ? nullptr : branch_upstream(repo->get(), config->get(), RemoteConfig::read(config->get()), branch.get());
    if (!merged && !upstream)
        return std::unexpected(ErrorChain::message("no tracking branch is configured or fetched")
                                   .with_context(fmt::format("branch {} has no upstream", current->name)));
    const git_oid* target = merged ? &merged->id : git_reference_target(upstream.get());
    if (target == nullptr) return std::unexpected(ErrorChain::message("upstream has no target"));
    const PullSettings settings = PullSettings::read(config->get(), current->name);

    const auto cut = ShallowCut::read(repo->get());
    if (!cut) return std::unexpected(cut.error());
    const git_oid* head_id = git_reference_target(current->head.get());
    if (!cut->empty() && head_id != nullptr) {
        // git_merge_analysis walks past a shallow clone's cut.
        auto has_upstream = descendant_within_cut(repo->get(), *cut, *head_id, *target);
        if (!has_upstream) return std::unexpected(std::move(has_upstream.error()));
        if (*has_upstream || git_oid_equal(head_id, target)) return {};
        auto upstream_has_head = descendant_within_cut(repo->get(), *cut, *target, *head_id);
        if (!upstream_has_head) return std::unexpected(std::move(upstream_has_head.error()));
        if (auto refused = settings.refusal(*upstream_has_head)) return std::unexpected(std::move(*refused));
        if (*upstream_has_head) return fast_forward(repo->get(), current->name, *target);
        return std::unexpected(
            ErrorChain::message(fmt::format("non-fast-forward: {} has diverged from its upstream", current->name)));
    }
    git_annotated_commit* commit_raw = nullptr;
    if (int rc = git_annotated_commit_lookup(&commit_raw, repo->get(), target); rc < 0) return library_failure(rc);
    AnnotatedCommitHandle upstream_commit(commit_raw);
    git_merge_analysis_t analysis{};
    git_merge_preference_t preference{};
    const git_annotated_commit* heads[] = {upstream_commit.get()};
    if (int rc = git_merge_analysis(&analysis, &preference, repo->get(), heads, 1); rc < 0) return library_failure(rc);

    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return {};
    if (auto refused = settings.refusal((analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) != 0))
        return std::unexpected(std::move(*refused));
    if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) return fast_forward(repo->get(), current->name, *target);
    return std::unexpected(
        ErrorChain::message(fmt::format("non-fast-forward: {} has diverged from its upstream", current->name)));
}

namespace {

// One branch a push sends: our reference, the remote's, and what it goes there as.
struct BranchUpdate {
    std::string source;
    std::string destination;
    git_oid id;
};

// git's push.followTags: every annotated tag of ours the remote has no reference of that name for,
// whose commit the remote will hold after the push (through a pushed branch or what it has).
std::vector<std::string> tags_to_send(git_repository* repo, const HeadList& remote_heads,
                                      const std::vector<BranchUpdate>& branches) {
    std::vector<git_oid> tips;
    for (const BranchUpdate& branch : branches) tips.push_back(branch.id);
    for (const RemoteHead& head : remote_heads.heads) {
        if (head.name.ends_with("^{}") || std::ranges::any_of(branches, [&](const BranchUpdate& branch) {
                return branch.destination == head.name;
            }))
            continue;
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &head.id) != 0) continue;  // not here, or not a commit
        git_commit_free(raw);
        tips.push_back(head.id);
    }
    std::vector<std::string> tags;
    git_reference_iterator* raw_iterator = nullptr;
    if (git_reference_iterator_glob_new(&raw_iterator, repo, "refs/tags/*") != 0) return tags;
    const ReferenceIteratorHandle iterator(raw_iterator);
    git_reference* raw = nullptr;
    while (git_reference_next(&raw, iterator.get()) == 0) {
        const ReferenceHandle ref(raw);
        const std::string name = git_reference_name(ref.get());
        const git_oid* id = git_reference_target(ref.get());
        if (id == nullptr || remote_heads.find(name) || !is_valid_utf8(name)) continue;
        git_object* object_raw = nullptr;
        if (git_object_lookup(&object_raw, repo, id, GIT_OBJECT_TAG) != 0) continue;  // annotated ones only
        const ObjectHandle tag(object_raw);
        git_object* peeled_raw = nullptr;
        if (git_object_peel(&peeled_raw, tag.get(), GIT_OBJECT_COMMIT) != 0) continue;
        const ObjectHandle commit(peeled_raw);
        const git_oid* commit_id = git_object_id(commit.get());
        if (std::ranges::any_of(tips, [&](const git_oid& tip) {
                return git_oid_equal(&tip, commit_id) || git_graph_descendant_of(repo, &tip, commit_id) == 1;
            }))
            tags.push_back(name);
    }
    return tags;
}

// push.default=matching, as git pushes ":": each of our branches the remote has a branch of that
// name for. One that is no fast-forward there is rejected, as git rejects it, and the rest go.
struct MatchingBranches {
    std::vector<BranchUpdate> updates;
    std::vector<std::string> rejected;
};

MatchingBranches matching_branches(git_repository* repo, const HeadList& remote_heads) {
    MatchingBranches matching;
    git_reference_iterator* raw_iterator = nullptr;
    if (git_reference_iterator_glob_new(&raw_iterator, repo, "refs/heads/*") != 0) return matching;
    const ReferenceIteratorHandle iterator(raw_iterator);
    git_reference* raw = nullptr;
    while (git_reference_next(&raw, iterator.get()) == 0) {
        const ReferenceHandle ref(raw);
        const std::string name = git_reference_name(ref.get());
        const git_oid* id = git_reference_target(ref.get());
        const RemoteHead* theirs = remote_heads.find(name);
        if (id == nullptr || theirs == nullptr || !is_valid_utf8(name)) continue;
        if (git_oid_equal(id, &theirs->id) || git_graph_descendant_of(repo, id, &theirs->id) == 1)
            matching.updates.push_back({name, name, *id});
        else
            matching.rejected.push_back(name);
    }
    return matching;
}

// One push of the current branch (or, for push.default=matching, of the matching branches) to one
// of the remote's push URLs; the caller adds the context.
std::expected<void, ErrorChain> push_to_url(git_repository* repo, const CurrentBranch& current,
                                            const PushDestination& target, const ConfiguredRemote& chosen,
                                            const std::string& url) {
    bool local = false;
    auto remote = unnamed_remote(repo, repo, url, target.remote, local);
    if (!remote) return std::unexpected(std::move(remote.error()));
    auto captured = config_snapshot(repo);
    if (!captured) return std::unexpected(std::move(captured.error()));
    CredentialCallbackState credentials{std::move(*captured)};
    auto cut = ShallowCut::read(repo);
    if (!cut) return std::unexpected(std::move(cut.error()));
    credentials.push.before_sending =
        [&](std::span<const git_push_update* const> updates) -> std::expected<void, ErrorChain> {
        if (!cut->empty())
            if (auto packable = check_shallow_push(repo, *cut, remote->get(), updates); !packable) return packable;
        return run_pre_push_hook(repo, target.remote, url, updates);
    };
    git_push_options options = GIT_PUSH_OPTIONS_INIT;
    options.callbacks = push_callbacks(credentials);
    if (local) options.callbacks.transport = local_transport_entry;

    const git_oid* head_id = git_reference_target(current.head.get());
    std::vector<BranchUpdate> branches;
    if (head_id != nullptr) branches.push_back({"refs/heads/" + current.name, target.destination, *head_id});
    std::vector<std::string> tags;
    std::vector<std::string> rejected;
    std::optional<ErrorChain> refusal;
    auto published = repository_config(repo);
    if (!published) return std::unexpected(std::move(published.error()));

    auto pushed = with_transports(std::move(*published), target.remote, credentials.server_lines, [&] {
        int rc = 0;
        // These need what the remote holds; the push goes on over the same connection.
        if (target.follow_tags || target.matching) {
            rc = git_remote_connect(remote->get(), GIT_DIRECTION_PUSH, &options.callbacks, &options.proxy_opts,
                                    &options.custom_headers);
            auto listed = rc == 0 ? listed_heads(remote->get()) : std::expected<HeadList, ErrorChain>{};
            if (rc == 0 && !listed) rc = GIT_ERROR;
            if (rc == 0 && target.matching) {
                MatchingBranches matching = matching_branches(repo, *listed);
                branches = std::move(matching.updates);
                rejected = std::move(matching.rejected);
                if (branches.empty() && rejected.empty())
                    refusal = ErrorChain::message(
                        "No refs in common and none specified; doing nothing. Perhaps you should specify a branch.");
            }
            if (rc == 0 && target.follow_tags) tags = tags_to_send(repo, *listed, branches);
        }
        Refspecs refspecs;
        // From a shallow clone the fast-forward is checked before sending (transport/shallow_push.hpp).
        for (const BranchUpdate& branch : branches)
            refspecs.texts.push_back(fmt::format("{}{}:{}", cut->empty() ? "" : "+", branch.source, branch.destination));
        for (const std::string& tag : tags) refspecs.texts.push_back(fmt::format("{0}:{0}", tag));
        const git_strarray specs = refspecs.array();
        if (rc == 0 && !refusal && !refspecs.texts.empty()) rc = git_remote_upload(remote->get(), &specs, &options);
        git_remote_disconnect(remote->get());
        return rc;
    });
    if (credentials.push.refused) return std::unexpected(std::move(*credentials.push.refused));
    if (!pushed) {
        // The cut reached after all (a clock that went backwards lengthens libgit2's walk): said as the
        // check before sending says it, not as a missing object.
        const auto* library = std::get_if<LibraryError>(&pushed.error().cause());
        if (!cut->empty() && library && library->code == GIT_ENOTFOUND && library->error_class == GIT_ERROR_ODB)
            return std::unexpected(ErrorChain::message(shallow_push_refusal));
        return std::unexpected(std::move(pushed.error()));
    }
    if (refusal) return std::unexpected(std::move(*refusal));
    // Done only when the server said so for the reference; silence is no success (git: "remote
    // failed to report status"), and the remote-tracking branch then stays where it was.
    const auto reported = [&](const std::string& name) {
        return std::ranges::find(credentials.push.reported_ok, name) != credentials.push.reported_ok.end();
    };
    if (!std::ranges::all_of(branches, [&](const BranchUpdate& branch) { return reported(branch.destination); }) ||
        !std::ranges::all_of(tags, reported))
        return std::unexpected(ErrorChain::message("remote failed to report status"));

    // The remote-tracking branches follow what the remote now holds, as after git push.
    for (const BranchUpdate& branch : branches) {
        const auto tracking = tracking_ref_for(chosen, branch.destination);
        if (!tracking) continue;
        git_reference* written = nullptr;
        if (git_reference_create(&written, repo, tracking->c_str(), &branch.id, 1, "update by push") == 0)
            git_reference_free(written);
    }
    if (!rejected.empty()) {
        std::string names;
        for (const std::string& name : rejected) names += (names.empty() ? "" : ", ") + name;
        return std::unexpected(ErrorChain::message(fmt::format(
            "failed to push some refs to '{}': {} rejected (non-fast-forward)", masked_remote_url(url), names)));
    }
    return {};
}

// push.autoSetupRemote: the branch now tracks what it was pushed to, as git sets it.
std::expected<void, ErrorChain> set_branch_upstream(git_repository* repo, const std::string& branch,
                                                    const PushDestination& target) {
    git_config* raw = nullptr;
    if (int rc = git_repository_config(&raw, repo); rc < 0) return library_failure(rc);
    const ConfigHandle config(raw);
    git_config* local_raw = nullptr;
    if (int rc = git_config_open_level(&local_raw, config.get(), GIT_CONFIG_LEVEL_LOCAL); rc < 0)
        return library_failure(rc);
    const ConfigHandle local(local_raw);
    for (const auto& [key, value] : {std::pair{"remote", target.remote}, std::pair{"merge", target.destination}}) {
        const std::string name = fmt::format("branch.{}.{}", branch, key);
        if (int rc = git_config_set_string(local.get(), name.c_str(), value.c_str()); rc < 0)
            return std::unexpected(ErrorChain::from_libgit2(rc).with_context(
                fmt::format("pushed, but could not set the upstream of {}", branch)));
    }
    return {};
}

// What a push to several URLs did at each, when one of them failed: git goes on to the next.
ErrorChain several_urls_failure(const std::vector<std::pair<std::string, std::optional<ErrorChain>>>& outcomes) {
    std::string text;
    for (const auto& [url, failure] : outcomes) {
        if (!text.empty()) text += "; ";
        text += fmt::format("{}: {}", masked_remote_url(url), failure ? failure->chain_text() : "pushed");
    }
    return ErrorChain::message(std::move(text));
}

}  // namespace

std::expected<void, ErrorChain> push_current_branch(const std::filesystem::path& repo_path,
                                                    const std::optional<std::string>& requested) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto current = current_branch(repo->get(), "no HEAD to push", "not on a branch — cannot push");
    if (!current) return std::unexpected(std::move(current.error()));
    auto config = config_snapshot(repo->get());
    if (!config) return std::unexpected(std::move(config.error()));
    const RemoteConfig remotes = RemoteConfig::read(config->get());
    auto target = choose_push_destination(config->get(), remotes, current->name, requested);
    if (!target) return std::unexpected(std::move(target.error()));
    const ConfiguredRemote& chosen = *remotes.find(target->remote);
    const std::string context = fmt::format("git push {} {}", target->remote, current->name);
    if (auto settled = apply_push_settings(config->get(), chosen, current->name, *target); !settled)
        return std::unexpected(std::move(settled.error()).with_context(context));
    if (chosen.push_urls.empty())
        return std::unexpected(
            ErrorChain::message(fmt::format("remote {} has no URL", target->remote)).with_context(context));
    // As git: to every push URL in turn, going on after a failure.
    std::vector<std::pair<std::string, std::optional<ErrorChain>>> outcomes;
    bool failed = false;
    for (const std::string& url : chosen.push_urls) {
        auto pushed = push_to_url(repo->get(), *current, *target, chosen, url);
        failed = failed || !pushed;
        outcomes.emplace_back(url, pushed ? std::nullopt : std::optional<ErrorChain>(std::move(pushed.error())));
    }
    const bool pushed_somewhere = std::ranges::any_of(outcomes, [](const auto& outcome) { return !outcome.second; });
    if (target->set_upstream && pushed_somewhere)
        if (auto tracked = set_branch_upstream(repo->get(), current->name, *target); !tracked)
            return std::unexpected(std::move(tracked.error()).with_context(context));
    if (!failed) return {};
    if (outcomes.size() == 1) return std::unexpected(std::move(*outcomes.front().second).with_context(context));
    return std::unexpected(several_urls_failure(outcomes).with_context(context));
}

}  // namespace tarvel
