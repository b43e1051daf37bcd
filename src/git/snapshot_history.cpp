/*
 * Reads the snapshot's history: the reference labels shown beside commits, and up to
 * `history_row_limit` commit records reached from HEAD and the branch tips. `read_ref_labels` runs
 * first and its map, keyed by commit id text, is passed to `read_history`. `read_history` checks
 * the shallow boundary to choose the walk. With a cut it uses its own ordering over the reached
 * commits; otherwise it uses libgit2's revision walk. Both turn each commit into a record through
 * `commit_record`, with ages measured from one clock reading per load, which
 * `refresh_relative_times` can later recompute.
 */
#include "git/snapshot_history.hpp"

#include "git/git_handles.hpp"
#include "git/shallow_cut.hpp"
#include "git/snapshot_reading.hpp"
#include "git/text.hpp"

#include <vesk_format/relative.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <queue>
#include <string_view>

namespace tarvel {

namespace {

using ReferenceIteratorHandle = GitHandle<git_reference_iterator, git_reference_iterator_free>;

// The label of one reference at its target; HEAD and references without a target get none.
void add_ref_label(const ReferenceHandle& reference, RefLabels& labels) {
    // Symbolic references such as HEAD have no direct target and get no label here; HEAD's label
    // is added apart by read_ref_labels.
    const git_oid* target = git_reference_target(reference.get());
    if (!target || !is_valid_refname(git_reference_name(reference.get()))) return;
    // When utf8_text yields no text the name is empty, and the next check drops the label.
    std::string name = utf8_text(git_reference_shorthand(reference.get())).value_or("");
    if (name.empty() || name == "HEAD") return;
    // A tag is checked first, then a remote-tracking branch; any other reference counts as a local
    // branch.
    const RefKind kind = git_reference_is_tag(reference.get())      ? RefKind::Tag
                         : git_reference_is_remote(reference.get()) ? RefKind::RemoteBranch
                                                                    : RefKind::Branch;
    // Several references at one commit gather under the same key, in the order they are met.
    labels[oid_text(target)].push_back({std::move(name), kind});
}

// The difference overflows only when the signs differ. For example, now = 0 and time = INT64_MIN
// gives the largest age, while a time far in the future gives the smallest.
std::int64_t saturating_age(std::int64_t now, std::int64_t time) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, time, &age)) {
        return time < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return age;
}

// `now` is passed in so that every record of one load is aged against the same moment.
CommitRecord commit_record(const git_commit* commit_const, const git_oid* id, const RefLabels& labels,
                           std::int64_t now) {
    // git_commit_summary caches on the commit, hence the non-const handle.
    git_commit* commit = const_cast<git_commit*>(commit_const);
    CommitRecord record;
    record.id = oid_text(id);
    record.summary = utf8_text(git_commit_summary(commit)).value_or("");
    if (const char* message = git_commit_message(commit)) {
        const std::string_view text(message);
        // The body is what follows the first line feed, trimmed. It is kept only when the whole
        // message is valid UTF-8, so "Fix x\n\nMore\n" gives "More" and a one-line message gives
        // no body.
        const std::size_t feed = text.find('\n');
        if (feed != std::string_view::npos && is_valid_utf8(text))
            record.body = std::string(trim_ascii_space(text.substr(feed + 1)));
    }
    if (const git_signature* author = git_commit_author(commit)) {
        record.author_name = utf8_text(author->name).value_or("?");
        record.author_email = utf8_text(author->email).value_or("");
    } else {
        record.author_name = "?";
    }
    record.time = git_commit_time(commit);
    record.relative_time = vesk_format::relative(saturating_age(now, record.time));
    record.parents = commit_parent_ids(commit);
    if (const auto found = labels.find(record.id); found != labels.end()) record.refs = found->second;
    return record;
}

// git's words for a commit the walk reaches but cannot read.
std::unexpected<ErrorChain> unreadable_commit(int code, const git_oid& id) {
    return part_failure(code, "could not parse commit " + oid_text(&id));
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A shallow clone's history, which libgit2's walk cannot take past the cut: the cut commits are
// roots, as git shows them, and the order is git log --date-order's (no parent before a child, else
// newest first, the one reached first among equal times).
PartRead read_history_within_cut(git_repository* repo, const ShallowCut& cut, const std::vector<git_oid>& tips,
                                 const RefLabels& labels, RepoSnapshot& snapshot) {
    // `children` counts the reached children not yet emitted. `order` is the discovery index, used
    // to break ties between equal times.
    struct Node {
        std::int64_t time = 0;
        std::vector<git_oid> parents;
        std::size_t children = 0;
        std::size_t order = 0;
        bool readable = false;
    };
    OidMap<Node> nodes;
    std::vector<git_oid> pending;
    const auto reach = [&](const git_oid& id) {
        // The order is the map's size before the insertion, so the first tip gets 0. Only fresh
        // ids are pushed, so each commit is read once.
        auto [at, fresh] = nodes.try_emplace(id, Node{0, {}, 0, nodes.size(), false});
        if (fresh) pending.push_back(id);
        return at;
    };
    for (const git_oid& tip : tips) reach(tip);
    while (!pending.empty()) {
        const git_oid id = pending.back();
        pending.pop_back();
        git_commit* raw = nullptr;
        if (int rc = git_commit_lookup(&raw, repo, &id); rc != 0) return unreadable_commit(rc, id);
        const CommitHandle commit(raw);
        std::vector<git_oid> parents;
        // A cut commit keeps no parents, so it becomes a root, as git shows it.
        if (!cut.contains(id))
            for (unsigned i = 0; i < git_commit_parentcount(commit.get()); ++i)
                parents.push_back(*git_commit_parent_id(commit.get(), i));
        for (const git_oid& parent : parents) ++reach(parent)->second.children;
        Node& node = nodes.at(id);
        node.time = git_commit_time(commit.get());
        node.parents = std::move(parents);
        node.readable = true;
    }

    using Entry = std::pair<const git_oid, Node>;
    // The queue's top is the greatest element under this ordering: the newest time, and among
    // equal times the lowest order. For example, two commits at time 10 with orders 2 and 5 come
    // out as order 2 first.
    const auto later = [](const Entry* a, const Entry* b) {
        return a->second.time != b->second.time ? a->second.time < b->second.time : a->second.order > b->second.order;
    };
    std::priority_queue<Entry*, std::vector<Entry*>, decltype(later)> ready(later);
    // Commits that no reached commit names as a parent start the output.
    for (Entry& entry : nodes)
        if (entry.second.children == 0) ready.push(&entry);
    const std::int64_t now = now_seconds();
    while (!ready.empty() && snapshot.history.size() < history_row_limit) {
        Entry* entry = ready.top();
        ready.pop();
        const Node& node = entry->second;
        // A parent becomes ready only once all of its reached children are out, so no parent
        // precedes a child.
        for (const git_oid& parent : node.parents)
            if (Node& next = nodes.at(parent); --next.children == 0) ready.push(&*nodes.find(parent));
        git_commit* raw = nullptr;
        if (int rc = git_commit_lookup(&raw, repo, &entry->first); rc != 0) return unreadable_commit(rc, entry->first);
        const CommitHandle commit(raw);
        CommitRecord record = commit_record(commit.get(), &entry->first, labels, now);
        // The parents are taken from the node rather than the commit, so cut commits show none.
        record.parents.clear();
        for (const git_oid& parent : node.parents) record.parents.push_back(oid_text(&parent));
        snapshot.history.push_back(std::move(record));
    }
    return {};
}

}  // namespace

std::expected<RefLabels, ErrorChain> read_ref_labels(git_repository* repo, git_reference* head) {
    RefLabels labels;
    if (head) {
        if (const git_oid* target = git_reference_target(head)) {
            // HEAD's label is added before the references' labels, so it comes first at its
            // commit.
            labels[oid_text(target)].push_back({"HEAD", RefKind::Head});
        }
    }
    git_reference_iterator* raw = nullptr;
    if (int rc = git_reference_iterator_new(&raw, repo); rc != 0) return part_failure(rc, "could not list the references");
    ReferenceIteratorHandle iterator(raw);
    git_reference* raw_ref = nullptr;
    for_each_tolerant([&] { return git_reference_next(&raw_ref, iterator.get()); },
                      [&] {
                          add_ref_label(ReferenceHandle(raw_ref), labels);
                          return true;
                      });
    return labels;
}

PartRead read_history(git_repository* repo, const std::vector<BranchRef>& branches, const RefLabels& labels,
                      RepoSnapshot& snapshot) {
    const auto cut = ShallowCut::read(repo);
    // Without the boundary it is unknown which walk fits, so the history part fails.
    if (!cut) return std::unexpected(cut.error().with_context("could not read the shallow boundary"));
    // HEAD that names a commit must be readable: walking the branches without it would show
    // another history as if it were HEAD's.
    git_oid head{};
    const int head_rc = git_reference_name_to_id(&head, repo, "HEAD");
    const bool has_head = head_rc == 0;
    // Only a missing HEAD (GIT_ENOTFOUND) is tolerated; the walk then starts from the branches
    // alone.
    if (head_rc != 0 && head_rc != GIT_ENOTFOUND) return part_failure(head_rc, "could not read HEAD");
    // Clears the error the tolerated lookup may have left, so it is not mistaken for a later
    // failure.
    git_error_clear();
    if (!cut->empty()) {
        std::vector<git_oid> tips;
        if (has_head) tips.push_back(head);
        for (const BranchRef& branch : branches)
            if (const git_oid* tip = git_reference_target(branch.reference.get())) tips.push_back(*tip);
        return read_history_within_cut(repo, *cut, tips, labels, snapshot);
    }
    git_revwalk* raw = nullptr;
    if (int rc = git_revwalk_new(&raw, repo); rc != 0) return part_failure(rc, "could not walk the history");
    RevwalkHandle walk(raw);
    // This matches the cut walk's rule: no parent before a child, and otherwise newest first.
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    if (has_head)
        if (int rc = git_revwalk_push(walk.get(), &head); rc != 0) return part_failure(rc, "bad object HEAD");
    for (const BranchRef& branch : branches) {
        const git_oid* tip = git_reference_target(branch.reference.get());
        // Branches without a direct target add no tip; a tip that cannot be pushed fails the whole
        // read.
        if (!tip) continue;
        if (int rc = git_revwalk_push(walk.get(), tip); rc != 0)
            return part_failure(rc, "bad object " + utf8_lossy(git_reference_name(branch.reference.get())));
    }

    const std::int64_t now = now_seconds();
    git_oid id;
    // The walk stops at the row limit even when more commits remain.
    while (snapshot.history.size() < history_row_limit) {
        const int rc = git_revwalk_next(&id, walk.get());
        if (rc == GIT_ITEROVER) break;
        if (rc != 0) return part_failure(rc, "revision walk failed");
        git_commit* raw_commit = nullptr;
        if (int lookup = git_commit_lookup(&raw_commit, repo, &id); lookup != 0) return unreadable_commit(lookup, id);
        CommitHandle commit(raw_commit);
        snapshot.history.push_back(commit_record(commit.get(), &id, labels, now));
    }
    return {};
}

std::vector<std::string> commit_parent_ids(const git_commit* commit) {
    std::vector<std::string> parents;
    const unsigned count = git_commit_parentcount(commit);
    parents.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // Parent ids that libgit2 does not return are skipped, so the list may be shorter than the
        // parent count.
        if (const git_oid* id = git_commit_parent_id(commit, i)) parents.push_back(oid_text(id));
    }
    return parents;
}

// Ages are recomputed against the current clock without re-reading any commit, using the time
// stored in each record.
void refresh_relative_times(std::vector<CommitRecord>& history) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (CommitRecord& record : history) record.relative_time = vesk_format::relative(saturating_age(now, record.time));
}

}  // namespace tarvel
