/*
 * Keeps an append-only log of changes in a SQLite file that several windows of one application
 * share. Each change has a unique hash and an increasing seqno. Store::open creates the directory
 * and connects through open_once; a file SQLite reports as corrupt is moved aside under a
 * timestamped name, and one more attempt is made on a fresh file. Writers append batches or
 * compact the log into one snapshot inside immediate transactions. Readers pull rows past a known
 * seqno with since, and changed_elsewhere polls data_version to see commits from other
 * connections. A store with a newer schema than this code's stays readable, but writes to it are
 * skipped.
 */
#include <durable_store/store.hpp>

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>

namespace durable_store {
namespace {

// Masks an extended code down to its primary byte, so variants such as a corrupt virtual table
// still count as damage.
bool is_damaged(int code) { return (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB; }

StoreError sqlite_error(sqlite3* db, std::string_view what) {
    // A null handle means SQLite could not allocate a connection at all, so there is no message to
    // ask it for.
    if (!db) return StoreError{fmt::format("{}: out of memory", what)};
    return StoreError{fmt::format("{}: {}", what, sqlite3_errmsg(db)), is_damaged(sqlite3_extended_errcode(db))};
}

std::expected<void, StoreError> exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // Prefers the message sqlite3_exec allocated, which must be released with sqlite3_free,
        // and falls back to the connection's last error.
        StoreError e{fmt::format("{}: {}", sql, message ? message : sqlite3_errmsg(db)),
                     is_damaged(sqlite3_extended_errcode(db))};
        sqlite3_free(message);
        return std::unexpected(std::move(e));
    }
    return {};
}

// Switching a fresh database to WAL takes an exclusive lock that SQLite refuses at once, without
// its busy handler, when another window is opening the same file; such setup steps are retried.
std::expected<void, StoreError> exec_setup(sqlite3* db, const char* sql) {
    // 200 tries at 10 ms each give about two seconds, matching the busy timeout set in open_once.
    constexpr int attempts = 200;
    for (int attempt = 1;; ++attempt) {
        auto done = exec(db, sql);
        const int code = sqlite3_extended_errcode(db) & 0xFF;
        // Only BUSY and LOCKED are retried; success, any other error or the last attempt returns
        // at once.
        if (done || attempt == attempts || (code != SQLITE_BUSY && code != SQLITE_LOCKED)) return done;
        usleep(10'000);
    }
}

// Finalizes on scope exit on every return path; finalizing a null statement does nothing in
// SQLite.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

std::optional<std::filesystem::path> home_directory() {
    // HOME is used only when it is an absolute path; otherwise the password database entry for the
    // real user id is consulted.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home);
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::expected<void, StoreError> make_private_directory(const std::filesystem::path& dir) {
    std::error_code ec;
    // An existing directory is not an error for create_directories.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(StoreError{fmt::format("create {}: {}", dir.string(), ec.message())});
    ::chmod(dir.c_str(), 0700);
    return {};
}

}  // namespace

std::expected<std::filesystem::path, StoreError> default_database_path(std::string_view app_id) {
    // Rejecting slashes, "." and ".." keeps the id a single path component directly under the
    // state base.
    if (app_id.empty() || app_id.find('/') != std::string_view::npos || app_id == "." || app_id == "..")
        return std::unexpected(StoreError{fmt::format("invalid application id `{}`", app_id)});
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = state;
    } else {
        auto home = home_directory();
        if (!home) return std::unexpected(StoreError{"no home directory for the state store"});
        base = *home / ".local" / "state";
    }
    // With no usable XDG_STATE_HOME, app id "notes" and HOME=/home/u, this yields
    // /home/u/.local/state/notes/state.sqlite3.
    return base / std::string(app_id) / "state.sqlite3";
}

namespace {

constexpr int kSchemaVersion = 1;

// With path state.sqlite3, suffix ".broken-S" and extra "-wal" this gives
// state.sqlite3.broken-S-wal; an empty suffix gives the journal name SQLite itself uses,
// state.sqlite3-wal.
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix, const char* extra) {
    std::filesystem::path out = path;
    out += std::string(suffix);
    out += extra;
    return out;
}

// Renames without replacing: an earlier copy, or one another window is making, stays intact.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // On failure errno is left holding the reason, which move_aside reads.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link refuses an existing name just as well.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// Moves a damaged database (and its journal files) aside, so the user keeps it for inspection
// and the application starts on a fresh one. Every copy gets a name of its own.
void move_aside(const std::filesystem::path& path) {
    // The stamp is in whole seconds, so two moves within one second collide and fall through to
    // the numbered retries below.
    const auto stamp = fmt::format(".broken-{}", static_cast<long long>(::time(nullptr)));
    std::string suffix = stamp;
    for (int attempt = 1;; ++attempt) {
        if (rename_no_replace(path, with_suffix(path, suffix, ""))) break;
        if (errno == ENOENT) break;  // only journal files are left
        // A journal stays with a database that could not be moved.
        if (errno != EEXIST || attempt == 1000) return;
        // After the first collision the name becomes "<stamp>-1", then "<stamp>-2", for up to 1000
        // attempts.
        suffix = fmt::format("{}-{}", stamp, attempt);
    }
    // The journal files take the same suffix as the database copy, so a moved set stays
    // recognisable as one.
    for (const char* extra : {"-wal", "-shm"}) {
        const auto from = with_suffix(path, "", extra);
        std::error_code ec;
        if (std::filesystem::exists(from, ec)) (void)rename_no_replace(from, with_suffix(path, suffix, extra));
    }
}

}  // namespace

// Returns the raw extended code beside the error so that Store::open can tell damage from other
// failures.
std::expected<std::unique_ptr<Store>, std::pair<int, StoreError>> Store::open_once(const std::filesystem::path& path) {
    std::unique_ptr<Store> store(new Store());
    store->path_ = path;
    // NOMUTEX leaves the connection without SQLite's own locking, so a Store must be used from one
    // thread at a time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (int rc = sqlite3_open_v2(path.c_str(), &store->db_, flags, nullptr); rc != SQLITE_OK)
        return std::unexpected(std::pair{rc, sqlite_error(store->db_, fmt::format("open {}", path.string()))});
    // Waits up to two seconds on a lock another window holds before reporting busy.
    sqlite3_busy_timeout(store->db_, 2000);
    // WAL keeps readers of other windows unblocked; FULL makes a committed change survive a crash.
    for (const char* sql :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
          "CREATE TABLE IF NOT EXISTS changes(seqno INTEGER PRIMARY KEY AUTOINCREMENT, hash BLOB NOT NULL UNIQUE, "
          "body BLOB NOT NULL)"}) {
        if (auto done = exec_setup(store->db_, sql); !done)
            return std::unexpected(std::pair{sqlite3_extended_errcode(store->db_), done.error()});
    }
    Statement version;
    if (sqlite3_prepare_v2(store->db_, "PRAGMA user_version", -1, &version.stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(version.stmt) != SQLITE_ROW)
        return std::unexpected(
            std::pair{sqlite3_extended_errcode(store->db_), sqlite_error(store->db_, "user_version")});
    const auto schema = sqlite3_column_int64(version.stmt, 0);
    // Ends the statement's read transaction; holding it while writing deadlocks with another window.
    sqlite3_reset(version.stmt);
    // Version 0 marks a file no program has stamped yet, so it takes this code's schema version.
    if (schema == 0) {
        if (auto set = exec_setup(store->db_, fmt::format("PRAGMA user_version={}", kSchemaVersion).c_str()); !set)
            return std::unexpected(std::pair{sqlite3_extended_errcode(store->db_), set.error()});
    }
    // A newer program's store is read but never written.
    store->append_allowed_ = schema <= kSchemaVersion;
    (void)store->changed_elsewhere();
    return store;
}

std::expected<std::unique_ptr<Store>, StoreError> Store::open(const std::filesystem::path& path) {
    // A bare file name has no parent to create and opens in the working directory.
    if (path.has_parent_path()) {
        if (auto made = make_private_directory(path.parent_path()); !made) return std::unexpected(made.error());
    }
    auto store = open_once(path);
    // Only corruption or a non-database file leads to moving the file aside, and the open is
    // retried just once.
    if (!store && is_damaged(store.error().first)) {
        move_aside(path);
        store = open_once(path);
    }
    if (!store) return std::unexpected(store.error().second);
    return std::move(*store);
}

std::expected<std::unique_ptr<Store>, StoreError> Store::replace_damaged(std::unique_ptr<Store> damaged) {
    const auto path = damaged->path_;
    // The connection is closed before the files are renamed, so no handle of this store still
    // refers to them.
    damaged.reset();
    move_aside(path);
    auto store = open_once(path);
    if (!store) return std::unexpected(store.error().second);
    return std::move(*store);
}

// sqlite3_close_v2 accepts a null handle and defers the close while statements remain unfinalized.
Store::~Store() { sqlite3_close_v2(db_); }

std::expected<void, StoreError> Store::append(const std::vector<std::pair<std::string, std::string>>& hash_and_bytes) {
    // An empty batch or a store from a newer schema returns success without writing.
    if (hash_and_bytes.empty() || !append_allowed_) return {};
    // IMMEDIATE takes the write lock at the start, where the busy timeout applies, rather than
    // upgrading a read lock partway through.
    if (auto begun = exec(db_, "BEGIN IMMEDIATE"); !begun) return begun;
    Statement insert;
    // OR IGNORE skips a hash already stored, so replaying a batch adds nothing twice.
    if (sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO changes(hash, body) VALUES(?1, ?2)", -1, &insert.stmt,
                           nullptr) != SQLITE_OK) {
        auto e = sqlite_error(db_, "prepare insert");
        (void)exec(db_, "ROLLBACK");
        return std::unexpected(std::move(e));
    }
    for (const auto& [hash, bytes] : hash_and_bytes) {
        sqlite3_reset(insert.stmt);
        // SQLITE_STATIC means SQLite does not copy the buffers; they stay valid because the vector
        // outlives each step.
        sqlite3_bind_blob(insert.stmt, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert.stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        if (sqlite3_step(insert.stmt) != SQLITE_DONE) {
            auto e = sqlite_error(db_, "insert change");
            (void)exec(db_, "ROLLBACK");
            return std::unexpected(std::move(e));
        }
    }
    if (auto done = exec(db_, "COMMIT"); !done) {
        (void)exec(db_, "ROLLBACK");
        return done;
    }
    return {};
}

// Returns rows strictly after seqno in ascending order; passing 0 returns the whole log.
std::expected<std::vector<StoredChange>, StoreError> Store::since(std::int64_t seqno) {
    Statement select;
    if (sqlite3_prepare_v2(db_, "SELECT seqno, body FROM changes WHERE seqno > ?1 ORDER BY seqno", -1, &select.stmt,
                           nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(db_, "prepare select"));
    sqlite3_bind_int64(select.stmt, 1, seqno);
    std::vector<StoredChange> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        StoredChange row;
        row.seqno = sqlite3_column_int64(select.stmt, 0);
        const auto* data = static_cast<const char*>(sqlite3_column_blob(select.stmt, 1));
        // SQLite returns a null pointer for a zero-length blob, which becomes an empty body here.
        row.bytes.assign(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(select.stmt, 1)));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(db_, "read changes"));
    return rows;
}

std::expected<std::int64_t, StoreError> Store::count() {
    Statement select;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM changes", -1, &select.stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(select.stmt) != SQLITE_ROW)
        return std::unexpected(sqlite_error(db_, "count changes"));
    return sqlite3_column_int64(select.stmt, 0);
}

std::expected<std::int64_t, StoreError> Store::compact(std::int64_t known_through, const SnapshotFn& snapshot_of) {
    // A read-only store reports that nothing changed by returning the caller's position as it is.
    if (!append_allowed_) return known_through;
    if (auto begun = exec(db_, "BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    auto fail = [&](StoreError e) -> std::expected<std::int64_t, StoreError> {
        (void)exec(db_, "ROLLBACK");
        return std::unexpected(std::move(e));
    };
    // Catch up inside the transaction, so no other window's change slips between read and delete.
    auto newer = since(known_through);
    if (!newer) return fail(newer.error());
    // With known_through 10 and rows 11 to 14 found, through is 14; the snapshot is inserted as 15
    // and the delete of seqno 14 and below leaves it as the only row.
    const std::int64_t through = newer->empty() ? known_through : newer->back().seqno;
    const auto [hash, bytes] = snapshot_of(*newer);
    Statement insert;
    if (sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO changes(hash, body) VALUES(?1, ?2)", -1, &insert.stmt,
                           nullptr) != SQLITE_OK)
        return fail(sqlite_error(db_, "prepare snapshot"));
    sqlite3_bind_blob(insert.stmt, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert.stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    if (sqlite3_step(insert.stmt) != SQLITE_DONE) return fail(sqlite_error(db_, "insert snapshot"));
    // AUTOINCREMENT never reuses a seqno, so a newly inserted snapshot lies above every row that
    // is deleted.
    const std::int64_t snapshot_seqno = sqlite3_last_insert_rowid(db_);
    Statement remove;
    if (sqlite3_prepare_v2(db_, "DELETE FROM changes WHERE seqno <= ?1", -1, &remove.stmt, nullptr) != SQLITE_OK)
        return fail(sqlite_error(db_, "prepare delete"));
    sqlite3_bind_int64(remove.stmt, 1, through);
    if (sqlite3_step(remove.stmt) != SQLITE_DONE) return fail(sqlite_error(db_, "delete compacted changes"));
    if (auto done = exec(db_, "COMMIT"); !done) return fail(done.error());
    return snapshot_seqno;
}

std::expected<bool, StoreError> Store::changed_elsewhere() {
    Statement version;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &version.stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(version.stmt) != SQLITE_ROW)
        return std::unexpected(sqlite_error(db_, "data_version"));
    const auto now = sqlite3_column_int64(version.stmt, 0);
    // data_version changes only when another connection commits, so this store's own writes never
    // make it report true.
    const bool changed = now != data_version_;
    data_version_ = now;
    return changed;
}

}  // namespace durable_store
