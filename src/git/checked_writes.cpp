#include "git/checked_writes.hpp"

#include <fmt/format.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace tarvel {

namespace {

std::string hex_of(const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &id);
    return hex;
}

// A write that vanished is nearly always a full disk; say so when the store's file system is.
bool nearly_full(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    return static_cast<unsigned long long>(info.f_bavail) * info.f_bsize < 256 * 1024 || info.f_favail == 0;
}

}  // namespace

bool is_partial_clone(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return false;
    }
    const ConfigHandle config(raw);
    GitBuf value;
    if (git_config_get_string_buf(&value.buf, config.get(), "extensions.partialclone") == 0 && value.buf.size > 0)
        return true;
    git_error_clear();
    // As git reads it: any remote marked as a promisor.
    bool promisor = false;
    git_config_foreach_match(
        config.get(), "^remote\\..*\\.promisor$",
        [](const git_config_entry* entry, void* payload) {
            int on = 0;
            if (git_config_parse_bool(&on, entry->value) == 0 && on) *static_cast<bool*>(payload) = true;
            return 0;
        },
        &promisor);
    git_error_clear();
    return promisor;
}

std::expected<StoredObjects, ErrorChain> StoredObjects::open(git_repository* repo) {
    const std::filesystem::path folder = std::filesystem::path(git_repository_commondir(repo)) / "objects";
    git_odb* raw = nullptr;
    if (int rc = git_odb_open(&raw, folder.c_str()); rc < 0) return library_failure(rc);
    return StoredObjects(OdbHandle(raw), folder);
}

ErrorChain StoredObjects::missing(const git_oid& id) const {
    const std::string text = fmt::format("unable to write object {}: it is not in the object store", hex_of(id));
    if (nearly_full(folder_)) return ErrorChain::message(text + ": No space left on device");
    return ErrorChain::message(text);
}

std::expected<void, ErrorChain> StoredObjects::require_present(const git_oid& id) const {
    if (!git_odb_exists(odb_.get(), &id)) return std::unexpected(missing(id));
    return {};
}

std::expected<void, ErrorChain> StoredObjects::require(const git_oid& id) const {
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb_.get(), &id) < 0) return std::unexpected(missing(id));
    git_odb_object_free(raw);
    return {};
}

namespace {

// Entries of a tree object: "<octal mode> <name>\0<20-byte id>", in git's tree order.
struct TreeRecord {
    unsigned mode;
    std::string name;
    git_oid id;
};

bool parse_tree(git_odb_object* object, std::vector<TreeRecord>& out) {
    const auto* bytes = static_cast<const unsigned char*>(git_odb_object_data(object));
    const std::size_t length = git_odb_object_size(object);
    std::size_t at = 0;
    while (at < length) {
        unsigned mode = 0;
        while (at < length && bytes[at] != ' ') mode = mode * 8 + (bytes[at++] - '0');
        const std::size_t name_start = ++at;
        while (at < length && bytes[at] != 0) ++at;
        if (at + 1 + GIT_OID_RAWSZ > length) return false;
        TreeRecord entry{mode, std::string(reinterpret_cast<const char*>(bytes + name_start), at - name_start), {}};
        git_oid_fromraw(&entry.id, bytes + at + 1);
        out.push_back(std::move(entry));
        at += 1 + GIT_OID_RAWSZ;
    }
    return true;
}

using OdbObjectHandle = GitHandle<git_odb_object, git_odb_object_free>;

}  // namespace

std::expected<void, ErrorChain> StoredObjects::require_tree(const git_oid& tree_id, const git_oid* known_id) const {
    if (known_id && git_oid_equal(&tree_id, known_id)) return {};
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb_.get(), &tree_id) < 0) return std::unexpected(missing(tree_id));
    const OdbObjectHandle object(raw);
    using Entry = TreeRecord;
    std::vector<Entry> entries;
    if (!parse_tree(object.get(), entries)) return refusal(fmt::format("tree {} is damaged", hex_of(tree_id)));
    std::vector<Entry> old_entries;
    if (git_odb_object* old_raw = nullptr; known_id && git_odb_read(&old_raw, odb_.get(), known_id) == 0) {
        const OdbObjectHandle old(old_raw);
        parse_tree(old.get(), old_entries);
    }
    // Both lists are in git's tree order, so one pass pairs the entries of the same name.
    std::size_t k = 0;
    for (const Entry& entry : entries) {
        while (k < old_entries.size() && old_entries[k].name < entry.name) ++k;
        const Entry* before = k < old_entries.size() && old_entries[k].name == entry.name ? &old_entries[k] : nullptr;
        if (before && before->mode == entry.mode && git_oid_equal(&before->id, &entry.id)) continue;
        if (entry.mode == GIT_FILEMODE_COMMIT) continue;
        if (entry.mode == GIT_FILEMODE_TREE) {
            const bool was_tree = before && before->mode == GIT_FILEMODE_TREE;
            if (auto inner = require_tree(entry.id, was_tree ? &before->id : nullptr); !inner) return inner;
        } else if (auto blob = require(entry.id); !blob) {
            return blob;
        }
    }
    return {};
}

namespace {

std::filesystem::path log_file(git_repository* repo, const std::string& name) {
    // HEAD's log is the worktree's own; branch and stash logs are shared by all worktrees.
    const char* base = name == "HEAD" ? git_repository_path(repo) : git_repository_commondir(repo);
    return std::filesystem::path(base) / "logs" / name;
}

std::optional<std::uintmax_t> length_of(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t length = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    return length;
}

// What the update appended to a log: the line "<old> <new> ..." from `from` on.
bool appended_entry(const std::filesystem::path& file, std::uintmax_t from, const std::string& expected_start) {
    std::ifstream in(file, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(from))) return false;
    std::string line;
    if (!std::getline(in, line) || in.eof()) return false;  // a line cut short has no line feed
    return line.starts_with(expected_start);
}

}  // namespace

std::expected<CheckedReferenceUpdate, ErrorChain> CheckedReferenceUpdate::apply(
    git_repository* repo, const std::string& given, const git_oid* old_id, const git_oid& new_id,
    const std::string& log_message, Log log) {
    std::string name = given;
    std::vector<LogLength> logs;
    if (given == "HEAD") {
        git_reference* raw = nullptr;
        if (int rc = git_reference_lookup(&raw, repo, "HEAD"); rc < 0) return library_failure(rc);
        const ReferenceHandle head(raw);
        if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
            name = git_reference_symbolic_target(head.get());
            logs.push_back({log_file(repo, "HEAD"), length_of(log_file(repo, "HEAD"))});
        }
    }
    logs.insert(logs.begin(), LogLength{log_file(repo, name), length_of(log_file(repo, name))});
    CheckedReferenceUpdate update(repo, name, old_id ? std::optional<git_oid>(*old_id) : std::nullopt, logs);
    if (log == Log::Always) {
        if (int rc = git_reference_ensure_log(repo, name.c_str()); rc < 0) {
            update.restore_logs();
            return library_failure(rc);
        }
    }

    const std::string failed_update =
        fmt::format("cannot update ref '{}': couldn't write '{}'", name,
                    (std::filesystem::path(git_repository_commondir(repo)) / (name + ".lock")).string());
    git_reference* created = nullptr;
    const int rc =
        old_id ? git_reference_create_matching(&created, repo, name.c_str(), &new_id, 1, old_id, log_message.c_str())
               : git_reference_create(&created, repo, name.c_str(), &new_id, 0, log_message.c_str());
    git_reference_free(created);
    if (rc < 0) {
        ErrorChain failure = ErrorChain::from_libgit2(rc);
        update.undo();
        return std::unexpected(std::move(failure));
    }
    // Read back from disk: the reference names the new object, and each log that is kept got its line.
    git_oid now{};
    bool written = git_reference_name_to_id(&now, repo, name.c_str()) == 0 && git_oid_equal(&now, &new_id);
    const std::string entry_start =
        fmt::format("{} {} ", old_id ? hex_of(*old_id) : std::string(GIT_OID_HEXSZ, '0'), hex_of(new_id));
    for (const LogLength& log : logs) {
        if (!written) break;
        const auto length = length_of(log.file);
        if (!length && !log.length) continue;  // no reflog kept for it
        written =
            length && *length > log.length.value_or(0) && appended_entry(log.file, log.length.value_or(0), entry_start);
    }
    if (!written) {
        update.undo();
        std::string text = failed_update;
        if (nearly_full(log_file(repo, "HEAD").parent_path().parent_path())) text += ": No space left on device";
        return refusal(std::move(text));
    }
    return update;
}

void CheckedReferenceUpdate::restore_logs() const {
    for (const LogLength& log : logs_) {
        std::error_code error;
        if (!log.length) {
            std::filesystem::remove(log.file, error);
        } else if (const auto now = length_of(log.file); now && *now > *log.length) {
            // Shortening a file needs no space, so this works on the full disk that caused it.
            std::filesystem::resize_file(log.file, *log.length, error);
        }
    }
}

void CheckedReferenceUpdate::undo() {
    git_oid now{};
    const bool present = git_reference_name_to_id(&now, repo_, name_.c_str()) == 0;
    if (old_id_ && (!present || !git_oid_equal(&now, &*old_id_))) {
        git_reference* raw = nullptr;
        if (git_reference_create(&raw, repo_, name_.c_str(), &*old_id_, 1, nullptr) == 0) git_reference_free(raw);
    } else if (!old_id_ && present) {
        git_reference* raw = nullptr;
        if (git_reference_lookup(&raw, repo_, name_.c_str()) == 0) {
            (void)git_reference_delete(raw);
            git_reference_free(raw);
        }
    }
    restore_logs();
}

}  // namespace tarvel
