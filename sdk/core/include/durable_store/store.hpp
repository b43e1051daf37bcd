#pragma once
// Append-only change log in SQLite (WAL), shared by every window of an application.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace durable_store {

struct StoreError {
    std::string message;
    bool damaged = false;  // SQLite found the file corrupt or not a database
};

struct StoredChange {
    std::int64_t seqno = 0;
    std::string bytes;
};

// $XDG_STATE_HOME/<app id>/state.sqlite3 ($HOME/.local/state when unset or relative).
std::expected<std::filesystem::path, StoreError> default_database_path(std::string_view app_id);

class Store {
public:
    // A damaged database is moved aside (".broken-<time>", made unique) and a fresh one started.
    static std::expected<std::unique_ptr<Store>, StoreError> open(const std::filesystem::path& path);
    // For damage found only when reading after a successful open: closes the store, moves the
    // database aside and starts a fresh one at the same path.
    static std::expected<std::unique_ptr<Store>, StoreError> replace_damaged(std::unique_ptr<Store> damaged);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Appends in one transaction; a change already stored (same hash) is skipped. A store
    // written by a newer version is only read: appending does nothing.
    std::expected<void, StoreError> append(const std::vector<std::pair<std::string, std::string>>& hash_and_bytes);
    // Rows after the given seqno, in order.
    std::expected<std::vector<StoredChange>, StoreError> since(std::int64_t seqno);
    std::expected<std::int64_t, StoreError> count();
    // In one transaction: hands the rows after `known_through` to `snapshot_of`, stores the
    // snapshot it returns (hash, bytes) and deletes every row it covers. Returns the snapshot's seqno.
    using SnapshotFn = std::function<std::pair<std::string, std::string>(const std::vector<StoredChange>& newer)>;
    std::expected<std::int64_t, StoreError> compact(std::int64_t known_through, const SnapshotFn& snapshot_of);
    // True when another connection committed since the last call.
    std::expected<bool, StoreError> changed_elsewhere();
    const std::filesystem::path& path() const { return path_; }
    bool append_allowed() const { return append_allowed_; }

private:
    Store() = default;
    static std::expected<std::unique_ptr<Store>, std::pair<int, StoreError>> open_once(
        const std::filesystem::path& path);
    ::sqlite3* db_ = nullptr;
    std::filesystem::path path_;
    std::int64_t data_version_ = -1;
    bool append_allowed_ = true;
};

}  // namespace durable_store
