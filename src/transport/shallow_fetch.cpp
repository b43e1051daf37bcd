#include "transport/shallow_fetch.hpp"

#include <git2/sys/refdb_backend.h>
#include <git2/sys/repository.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <queue>

namespace tarvel {

namespace {

using OdbHandle = GitHandle<git_odb, git_odb_free>;
using RefdbHandle = GitHandle<git_refdb, git_refdb_free>;
using ReferenceIteratorHandle = GitHandle<git_reference_iterator, git_reference_iterator_free>;

thread_local const ShallowFetch* published = nullptr;

// The reference store of the download's view: nothing to list, nothing found, nothing written.
int refuse_write() {
    git_error_set_str(GIT_ERROR_REFERENCE, "references are not written by a shallow fetch's download");
    return GIT_ERROR;
}
int no_next(git_reference**, git_reference_iterator*) { return GIT_ITEROVER; }
int no_next_name(const char**, git_reference_iterator*) { return GIT_ITEROVER; }
void free_iterator(git_reference_iterator* iterator) { delete iterator; }

git_refdb_backend* empty_refdb_backend() {
    auto* backend = new git_refdb_backend{};
    git_refdb_init_backend(backend, GIT_REFDB_BACKEND_VERSION);
    backend->exists = [](int* exists, git_refdb_backend*, const char*) {
        *exists = 0;
        return 0;
    };
    backend->lookup = [](git_reference** out, git_refdb_backend*, const char* name) {
        *out = nullptr;
        git_error_set_str(GIT_ERROR_REFERENCE, fmt::format("reference '{}' not found", name).c_str());
        return static_cast<int>(GIT_ENOTFOUND);
    };
    backend->iterator = [](git_reference_iterator** out, git_refdb_backend*, const char*) {
        auto* iterator = new git_reference_iterator{};
        iterator->next = no_next;
        iterator->next_name = no_next_name;
        iterator->free = free_iterator;
        *out = iterator;
        return 0;
    };
    backend->write = [](git_refdb_backend*, const git_reference*, int, const git_signature*, const char*,
                        const git_oid*, const char*) { return refuse_write(); };
    backend->rename = [](git_reference**, git_refdb_backend*, const char*, const char*, int, const git_signature*,
                         const char*) { return refuse_write(); };
    backend->del = [](git_refdb_backend*, const char*, const git_oid*, const char*) { return refuse_write(); };
    backend->compress = [](git_refdb_backend*) { return refuse_write(); };
    backend->has_log = [](git_refdb_backend*, const char*) { return 0; };
    backend->ensure_log = [](git_refdb_backend*, const char*) { return refuse_write(); };
    backend->free = [](git_refdb_backend* self) { delete self; };
    backend->reflog_read = [](git_reflog**, git_refdb_backend*, const char*) { return refuse_write(); };
    backend->reflog_write = [](git_refdb_backend*, git_reflog*) { return refuse_write(); };
    backend->reflog_rename = [](git_refdb_backend*, const char*, const char*) { return refuse_write(); };
    backend->reflog_delete = [](git_refdb_backend*, const char*) { return refuse_write(); };
    backend->lock = [](void**, git_refdb_backend*, const char*) { return refuse_write(); };
    backend->unlock = [](git_refdb_backend*, void*, int, int, const git_reference*, const git_signature*, const char*) {
        return refuse_write();
    };
    return backend;
}

std::string pkt_line(std::string_view text) { return fmt::format("{:04x}{}", text.size() + 4, text); }

std::string hex_of(const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &id);
    return hex;
}

// The next pkt-line of `bytes` from `at`: its payload, or nullopt for a flush; false when incomplete
// or malformed.
bool next_pkt(std::string_view bytes, std::size_t& at, std::optional<std::string_view>& payload, bool& malformed) {
    malformed = false;
    if (bytes.size() - at < 4) return false;
    unsigned length = 0;
    const char* first = bytes.data() + at;
    const auto [end, error] = std::from_chars(first, first + 4, length, 16);
    if (error != std::errc() || end != first + 4 || (length != 0 && length < 4)) {
        malformed = true;
        return false;
    }
    if (length == 0) {
        payload.reset();
        at += 4;
        return true;
    }
    if (bytes.size() - at < length) return false;
    payload = bytes.substr(at + 4, length - 4);
    at += length;
    return true;
}

}  // namespace

std::expected<std::vector<git_oid>, ErrorChain> haves_within_cut(git_repository* repo, const ShallowCut& cut,
                                                                 std::size_t limit, bool with_tags) {
    struct Dated {
        std::int64_t time;
        git_oid id;
    };
    const auto older = [](const Dated& a, const Dated& b) { return a.time < b.time; };
    std::priority_queue<Dated, std::vector<Dated>, decltype(older)> queue(older);
    OidSet seen;
    const auto enqueue = [&](const git_oid& id) {
        if (!seen.insert(id).second) return;
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &id) < 0) return;
        queue.push({git_commit_time(raw), id});
        git_commit_free(raw);
    };
    git_reference_iterator* raw = nullptr;
    if (int rc = git_reference_iterator_glob_new(&raw, repo, "refs/*"); rc < 0) return library_failure(rc);
    const ReferenceIteratorHandle iterator(raw);
    git_reference* ref = nullptr;
    OidSet targets;  // many references name the same object: each is peeled once
    while (git_reference_next(&ref, iterator.get()) == 0) {
        const ReferenceHandle owned(ref);
        if (!with_tags && std::string_view(git_reference_name(ref)).starts_with("refs/tags/")) continue;
        if (git_reference_type(ref) == GIT_REFERENCE_DIRECT && !targets.insert(*git_reference_target(ref)).second)
            continue;
        git_object* peeled = nullptr;
        if (git_reference_peel(&peeled, ref, GIT_OBJECT_COMMIT) != 0) continue;
        enqueue(*git_object_id(peeled));
        git_object_free(peeled);
    }
    git_error_clear();
    std::vector<git_oid> haves;
    while (!queue.empty() && haves.size() < limit) {
        const git_oid id = queue.top().id;
        queue.pop();
        haves.push_back(id);
        auto parents = parents_within_cut(repo, cut, id);
        if (!parents) return std::unexpected(std::move(parents.error()));
        for (const git_oid& parent : *parents) enqueue(parent);
    }
    return haves;
}

std::expected<RepositoryHandle, ErrorChain> refless_view(git_repository* repo) {
    git_repository* raw = nullptr;
    if (int rc = git_repository_open_ext(&raw, git_repository_path(repo), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
        rc < 0)
        return library_failure(rc);
    RepositoryHandle view(raw);
    // The same object store, so the pack lands where the repository reads it.
    git_odb* odb_raw = nullptr;
    if (int rc = git_repository_odb(&odb_raw, repo); rc < 0) return library_failure(rc);
    const OdbHandle odb(odb_raw);
    if (int rc = git_repository_set_odb(view.get(), odb.get()); rc < 0) return library_failure(rc);
    git_refdb* refdb_raw = nullptr;
    if (int rc = git_refdb_new(&refdb_raw, view.get()); rc < 0) return library_failure(rc);
    const RefdbHandle refdb(refdb_raw);
    git_refdb_backend* backend = empty_refdb_backend();
    if (int rc = git_refdb_set_backend(refdb.get(), backend); rc < 0) {
        backend->free(backend);
        return library_failure(rc);
    }
    if (int rc = git_repository_set_refdb(view.get(), refdb.get()); rc < 0) return library_failure(rc);
    return view;
}

ShallowFetchGuard::ShallowFetchGuard(ShallowFetch fetch) : fetch_(std::move(fetch)), previous_(published) {
    published = &fetch_;
}

ShallowFetchGuard::~ShallowFetchGuard() { published = previous_; }

const ShallowFetch* published_shallow_fetch() { return published; }

void AdvertisementScan::feed(std::string_view bytes) {
    if (done()) return;
    pending_.append(bytes);
    std::size_t at = 0;
    std::optional<std::string_view> payload;
    bool malformed = false;
    while (!finished_ && next_pkt(pending_, at, payload, malformed)) {
        if (!capabilities_) {
            if (!payload || payload->starts_with("# ")) continue;  // HTTP's service line and its flush
            if (*payload == "version 2\n" || *payload == "version 2") {
                protocol_v2_ = true;
                finished_ = true;
                break;
            }
            const std::size_t nul = payload->find('\0');
            std::string_view capabilities = nul == std::string_view::npos ? "" : payload->substr(nul + 1);
            if (capabilities.ends_with('\n')) capabilities.remove_suffix(1);
            capabilities_ = std::string(capabilities);
        } else if (!payload) {
            finished_ = true;  // the flush that ends the listing
        } else if (payload->starts_with("shallow ")) {
            remote_shallow_ = true;
        }
    }
    // A listing's lines are short; one that never ends is no listing to trust.
    if (malformed || pending_.size() - at > 65536) failed_ = true;
    if (done()) pending_.clear();
    else pending_.erase(0, at);
}

bool AdvertisementScan::supports_shallow() const {
    if (!capabilities_) return false;
    std::string_view rest = *capabilities_;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        if (rest.substr(0, space) == "shallow") return true;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

std::expected<std::string, std::string> shallow_fetch_request(std::string_view request, const ShallowFetch& fetch) {
    constexpr std::string_view unexpected = "unexpected fetch request for a shallow repository";
    std::string out;
    std::size_t at = 0;
    std::optional<std::string_view> payload;
    bool malformed = false;
    std::size_t wants = 0;
    for (;;) {
        if (!next_pkt(request, at, payload, malformed)) return std::unexpected(std::string(unexpected));
        if (!payload) break;
        if (!payload->starts_with("want ")) return std::unexpected(std::string(unexpected));
        out += pkt_line(*payload);
        ++wants;
    }
    if (wants == 0) return std::unexpected(std::string(unexpected));
    for (const git_oid& id : fetch.cut) out += pkt_line(fmt::format("shallow {}\n", hex_of(id)));
    out += "0000";
    if (!next_pkt(request, at, payload, malformed) || !payload || (*payload != "done\n" && *payload != "done") ||
        at != request.size())
        return std::unexpected(std::string(unexpected));
    for (const git_oid& id : fetch.haves) out += pkt_line(fmt::format("have {}\n", hex_of(id)));
    out += pkt_line(*payload);
    return out;
}

}  // namespace tarvel
