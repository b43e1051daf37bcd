/*
 * Tests how app_state documents persist through durable_store's SQLite file under the XDG state
 * folder. Each test gets its own temporary state home from ScopedStateHome and opens State objects
 * for one application id. Cases cover reopening, convergence between windows and between forked
 * processes, a writer killed mid-save, falling back to memory, moving damaged files aside,
 * read-only handling of a newer schema version, compaction, and a stored change near the counter
 * limit. Helpers read scalars at the document root, fork and wait for writers, read and write raw
 * files, and run SQL directly on the database.
 */
#include <app_state/state.hpp>
#include <durable_store/store.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace app_state;
namespace fs = std::filesystem;

namespace {

// Gives each test its own state home: mkdtemp makes a unique folder and XDG_STATE_HOME points at
// it. On destruction the previous value is restored, or the variable is unset if there was none,
// and the folder tree is removed. It must be created before any State is opened so that the path
// resolves under it.
class ScopedStateHome {
public:
    ScopedStateHome() {
        char pattern[] = "/tmp/vesk-state-XXXXXX";
        dir_ = mkdtemp(pattern);
        const char* old = std::getenv("XDG_STATE_HOME");
        if (old) old_ = old;
        setenv("XDG_STATE_HOME", dir_.c_str(), 1);
    }
    ~ScopedStateHome() {
        if (old_) setenv("XDG_STATE_HOME", old_->c_str(), 1);
        else unsetenv("XDG_STATE_HOME");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    std::optional<std::string> old_;
};

constexpr std::string_view kApp = "org.example.VeskTest";

// Returns nothing on a read error, a missing key, or a value that is an object rather than a
// scalar.
std::optional<Scalar> root_scalar(const State& state, std::string_view key) {
    auto got = state.document().get(ObjId::root(), key);
    if (!got || !*got) return std::nullopt;
    if (const auto* s = std::get_if<Scalar>(&**got)) return *s;
    return std::nullopt;
}

// Runs `body` in a child process and returns its exit status.
template <class F>
pid_t spawn(F body) {
    // Returns the child's pid; wait_status gives the status. The child leaves through _exit, so it
    // skips the parent's exit handlers. A body may _exit earlier with its own code.
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

// Returns the raw waitpid status, which equals 0 only for a normal exit with code 0.
int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void write_file(const fs::path& path, std::string_view text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string read_file(const fs::path& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The moved-aside copies of the database itself (not of its journal files).
std::vector<fs::path> broken_copies(const fs::path& database) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(database.parent_path())) {
        const auto name = entry.path().filename().string();
        // Matches names that start with the database name plus ".broken-", skipping their -wal and
        // -shm companions. The sort gives a stable order.
        if (name.starts_with(database.filename().string() + ".broken-") && !name.ends_with("-wal") &&
            !name.ends_with("-shm"))
            copies.push_back(entry.path());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

// Runs SQL on the database file directly, as another program (or damage) would.
void sql(const fs::path& database, const char* statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

}  // namespace

TEST(DurableStore, PathFollowsXdgStateHome) {
    ScopedStateHome home;
    // The path is the state home, then the application id, then state.sqlite3. A relative
    // XDG_STATE_HOME is not used, and the path falls back to HOME/.local/state. An id containing
    // ".." gets no path.
    EXPECT_EQ(durable_store::default_database_path(kApp).value(), home.dir() / kApp / "state.sqlite3");
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("XDG_STATE_HOME", "relative/dir", 1);
    setenv("HOME", home.dir().c_str(), 1);
    EXPECT_EQ(durable_store::default_database_path(kApp).value(), home.dir() / ".local/state" / kApp / "state.sqlite3");
    // HOME is restored here; XDG_STATE_HOME is restored by ScopedStateHome.
    setenv("HOME", old_home.c_str(), 1);
    EXPECT_FALSE(durable_store::default_database_path("../escape"));
}

TEST(DurableStore, SettingsSurviveReopen) {
    ScopedStateHome home;
    {
        State state = State::open_persisted(kApp);
        ASSERT_TRUE(state.persisted());
        auto map = state.document().put_object(ObjId::root(), "settings", ObjKind::Map);
        ASSERT_TRUE(map);
        ASSERT_TRUE(state.document().put(*map, "diff_layout", std::string("split")));
        ASSERT_TRUE(state.document().put(ObjId::root(), "plain", true));
        ASSERT_TRUE(state.save("first"));
    }
    // The application folder is created with owner-only permissions.
    EXPECT_EQ(fs::status(home.dir() / kApp).permissions() & fs::perms::all, fs::perms::owner_all);
    State again = State::open_persisted(kApp);
    EXPECT_EQ(root_scalar(again, "plain"), Scalar{true});
    auto settings = again.document().get(ObjId::root(), "settings");
    ASSERT_TRUE(settings && *settings);
    const auto map = std::get<ObjectRef>(**settings).id;
    auto layout = again.document().get(map, "diff_layout");
    ASSERT_TRUE(layout && *layout);
    EXPECT_EQ(std::get<Scalar>(**layout), Scalar{std::string("split")});
    // Three puts and a single save produce one stored change.
    EXPECT_EQ(again.document().changes().size(), 1u);
}

TEST(DurableStore, TwoWindowsConverge) {
    ScopedStateHome home;
    State one = State::open_persisted(kApp);
    State two = State::open_persisted(kApp);
    ASSERT_TRUE(one.document().put(ObjId::root(), "from_one", true));
    ASSERT_TRUE(one.save());
    ASSERT_TRUE(two.document().put(ObjId::root(), "from_two", true));
    ASSERT_TRUE(two.save());
    // refresh reports true when it pulled in another window's change; the repeat on one returns
    // false because nothing new arrived.
    EXPECT_TRUE(one.refresh().value());
    EXPECT_TRUE(two.refresh().value());
    EXPECT_FALSE(one.refresh().value());
    for (State* s : {&one, &two}) {
        EXPECT_EQ(root_scalar(*s, "from_one"), Scalar{true});
        EXPECT_EQ(root_scalar(*s, "from_two"), Scalar{true});
    }
    // Both windows end with the same heads, so they hold the same history.
    EXPECT_EQ(one.document().heads(), two.document().heads());
}

TEST(DurableStore, TwoProcessesWriting) {
    ScopedStateHome home;
    constexpr int kWrites = 40;
    // Each writer opens its own State in a forked process and saves after every put. Exit codes 2,
    // 3 and 4 tell which step failed.
    auto writer = [](const char* prefix) {
        return [prefix] {
            State state = State::open_persisted(kApp);
            if (!state.persisted()) _exit(2);
            for (int i = 0; i < kWrites; ++i) {
                if (!state.document().put(ObjId::root(), std::string(prefix) + std::to_string(i), std::int64_t{i}))
                    _exit(3);
                if (!state.save()) _exit(4);
            }
        };
    };
    const pid_t a = spawn(writer("a"));
    const pid_t b = spawn(writer("b"));
    ASSERT_EQ(wait_status(a), 0);
    ASSERT_EQ(wait_status(b), 0);
    State reader = State::open_persisted(kApp);
    // Forty saves from each writer give 80 changes.
    EXPECT_EQ(reader.document().changes().size(), 2u * kWrites);
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(root_scalar(reader, "a" + std::to_string(i)), Scalar{std::int64_t{i}});
        EXPECT_EQ(root_scalar(reader, "b" + std::to_string(i)), Scalar{std::int64_t{i}});
    }
    const auto heads = reader.document().heads().size();
    EXPECT_TRUE(heads == 1 || heads == 2) << heads;  // 1 when one writer opened after the other finished
}

TEST(DurableStore, WriterKilledMidWriteLeavesReadableStore) {
    ScopedStateHome home;
    // The child writes one byte to the pipe after its save with i equal to 20, so the kill comes
    // while saves are still running.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = spawn([&] {
        State state = State::open_persisted(kApp);
        for (std::int64_t i = 0;; ++i) {
            (void)state.document().put(ObjId::root(), "counter", i);
            (void)state.document().put(ObjId::root(), std::string(2000, 'x') + std::to_string(i % 50), i);
            (void)state.save();
            if (i == 20) (void)!write(ready[1], "r", 1);
        }
    });
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // A further 20 ms of saves before SIGKILL.
    usleep(20000);
    kill(pid, SIGKILL);
    const int status = wait_status(pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    close(ready[0]);
    close(ready[1]);

    // open_store takes an explicit path and returns an error on failure instead of falling back to
    // memory.
    auto reopened = State::open_store(durable_store::default_database_path(kApp).value());
    ASSERT_TRUE(reopened) << reopened.error().message;
    const auto counter = root_scalar(*reopened, "counter");
    ASSERT_TRUE(counter);
    // At least 20, because the signal was sent only after the save with i equal to 20.
    EXPECT_GE(std::get<std::int64_t>(*counter), 20);
    // Still writable after the crash.
    ASSERT_TRUE(reopened->document().put(ObjId::root(), "after", true));
    EXPECT_TRUE(reopened->save());
}

TEST(DurableStore, UnopenableStoreFallsBackToMemory) {
    ScopedStateHome home;
    // A file where the application's directory should be.
    {
        // A plain file at the application folder's path stops the store from opening. The State
        // then works in memory, and save still reports success.
        std::FILE* f = std::fopen((home.dir() / kApp).c_str(), "w");
        std::fclose(f);
    }
    State state = State::open_persisted(kApp);
    EXPECT_FALSE(state.persisted());
    ASSERT_TRUE(state.document().put(ObjId::root(), "k", true));
    EXPECT_TRUE(state.save());
}

TEST(DurableStore, DamagedDatabaseIsMovedAside) {
    ScopedStateHome home;
    const auto path = durable_store::default_database_path(kApp).value();
    fs::create_directories(path.parent_path());
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        // The file is not a database. Opening moves it aside as exactly one broken copy and starts
        // a new store, which keeps later saves.
        std::fputs("this is not a database, but somebody's settings may be in it\n", f);
        std::fclose(f);
    }
    State state = State::open_persisted(kApp);
    ASSERT_TRUE(state.persisted());
    ASSERT_TRUE(state.document().put(ObjId::root(), "k", true));
    ASSERT_TRUE(state.save());
    int broken = 0;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        broken += entry.path().filename().string().starts_with("state.sqlite3.broken-");
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(root_scalar(State::open_persisted(kApp), "k"), Scalar{true});
}

TEST(DurableStore, NewerStoreIsReadButNotWritten) {
    ScopedStateHome home;
    const auto path = durable_store::default_database_path(kApp).value();
    {
        State state = State::open_persisted(kApp);
        ASSERT_TRUE(state.document().put(ObjId::root(), "old", true));
        ASSERT_TRUE(state.save());
        auto store = durable_store::Store::open(path);
        ASSERT_TRUE(store);
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // user_version 7 marks the file as written by a newer schema. The document is still read,
        // and save reports success, but the new key never reaches the file.
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    State newer = State::open_persisted(kApp);
    EXPECT_EQ(root_scalar(newer, "old"), Scalar{true});
    ASSERT_TRUE(newer.document().put(ObjId::root(), "new", true));
    EXPECT_TRUE(newer.save());
    EXPECT_FALSE(root_scalar(State::open_persisted(kApp), "new"));
}

// A long log is replaced by one snapshot when a window opens; a window that stays open across
// that keeps writing and converging with the others.
TEST(DurableStore, CompactionKeepsEveryValueAndStaleWindowsConverge) {
    ScopedStateHome home;
    const auto path = durable_store::default_database_path(kApp).value();
    // This window is opened before the long log is written and stays open across the compaction.
    State stale = State::open_persisted(kApp);
    ASSERT_TRUE(stale.document().put(ObjId::root(), "stale_before", true));
    ASSERT_TRUE(stale.save());
    {
        State writer = State::open_persisted(kApp);
        auto map = writer.document().put_object(ObjId::root(), "settings", ObjKind::Map);
        ASSERT_TRUE(map);
        // 1005 saves build a long log. The "dead" object is then overwritten by a string, so the
        // compacted snapshot must keep only the final value.
        for (std::int64_t i = 0; i < 1005; ++i) {
            ASSERT_TRUE(writer.document().put(*map, "counter", i));
            ASSERT_TRUE(writer.save());
        }
        ASSERT_TRUE(writer.document().put_object(ObjId::root(), "dead", ObjKind::Map));
        ASSERT_TRUE(writer.document().put(ObjId::root(), "dead", std::string("overwritten")));
        ASSERT_TRUE(writer.save());
    }
    State fresh = State::open_persisted(kApp);  // compacts
    // Opening fresh compacted the log into a single row that still holds the last counter, the
    // stale window's early key and the overwrite.
    EXPECT_EQ(durable_store::Store::open(path).value()->count().value(), 1);
    auto settings = fresh.document().get(ObjId::root(), "settings").value();
    ASSERT_TRUE(settings);
    const auto map = std::get<ObjectRef>(*settings).id;
    EXPECT_EQ(std::get<Scalar>(*fresh.document().get(map, "counter").value()), Scalar{std::int64_t{1004}});
    EXPECT_EQ(root_scalar(fresh, "stale_before"), Scalar{true});
    EXPECT_EQ(root_scalar(fresh, "dead"), Scalar{std::string("overwritten")});

    ASSERT_TRUE(stale.document().put(ObjId::root(), "stale_after", true));
    ASSERT_TRUE(stale.save());
    // Both windows keep writing into the compacted store, and after refresh each sees the other's
    // change and both have the same heads.
    ASSERT_TRUE(fresh.document().put(map, "counter", std::int64_t{-1}));
    ASSERT_TRUE(fresh.save());
    ASSERT_TRUE(stale.refresh());
    ASSERT_TRUE(fresh.refresh());
    for (State* s : {&stale, &fresh}) {
        EXPECT_EQ(root_scalar(*s, "stale_after"), Scalar{true});
        EXPECT_EQ(std::get<Scalar>(*s->document().get(map, "counter").value()), Scalar{std::int64_t{-1}});
    }
    EXPECT_EQ(stale.document().heads(), fresh.document().heads());
    State later = State::open_persisted(kApp);
    EXPECT_EQ(later.document().heads(), fresh.document().heads());
    // A later window sees three changes: the snapshot plus the two saves made after it.
    EXPECT_EQ(later.document().changes().size(), 3u);
}

// Two recoveries in one second each keep their own copy of what was found.
TEST(DurableStore, EveryRecoveryKeepsItsOwnCopy) {
    ScopedStateHome home;
    const auto path = durable_store::default_database_path(kApp).value();
    fs::create_directories(path.parent_path());
    for (const char* damage : {"first damaged store\n", "second damaged store\n"}) {
        write_file(path, damage);
        // The journal files are removed so that the damaged file is the whole database.
        for (const char* extra : {"-wal", "-shm"}) fs::remove(fs::path(path.string() + extra));
        State state = State::open_persisted(kApp);
        ASSERT_TRUE(state.persisted());
    }
    const auto copies = broken_copies(path);
    ASSERT_EQ(copies.size(), 2u);
    std::vector<std::string> kept{read_file(copies[0]), read_file(copies[1])};
    // Contents are sorted because the order of the copy names need not follow the order of the
    // writes.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"first damaged store\n", "second damaged store\n"}));
}

// The header is sound, so the store opens; the damage shows only when the rows are read.
TEST(DurableStore, DamagedDataPageIsMovedAsideAtTheFirstRead) {
    ScopedStateHome home;
    const auto path = durable_store::default_database_path(kApp).value();
    {
        State state = State::open_persisted(kApp);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(state.document().put(ObjId::root(), std::string(500, 'k') + std::to_string(i), true));
        ASSERT_TRUE(state.save());
    }
    // With no -wal file, all rows are in the main file, so overwriting its pages damages them.
    ASSERT_FALSE(fs::exists(path.string() + "-wal"));
    auto bytes = read_file(path);
    // Twenty keys of about 500 bytes make the file span more than three pages, so there are data
    // pages to damage.
    ASSERT_GT(bytes.size(), 3 * 4096u);
    std::fill(bytes.begin() + 4096, bytes.end(), '\x55');  // every page but the first (the header)
    write_file(path, bytes);

    // The header is intact, so the open succeeds. The damage found at the first read is moved
    // aside as one copy, and later saves reach a working store.
    State state = State::open_persisted(kApp);
    ASSERT_TRUE(state.persisted());
    EXPECT_EQ(broken_copies(path).size(), 1u);
    ASSERT_TRUE(state.document().put(ObjId::root(), "after", true));
    ASSERT_TRUE(state.save());
    EXPECT_EQ(root_scalar(State::open_persisted(kApp), "after"), Scalar{true});
}

// One stored change with op ids at the top of the range must not stop later settings from saving.
TEST(DurableStore, StoredChangeNearTheCounterLimitDoesNotStopSaving) {
    ScopedStateHome home;
    const auto path = durable_store::default_database_path(kApp).value();
    { State state = State::open_persisted(kApp); }
    // A change is written straight into the changes table, bypassing the document, with its ops at
    // the top of the counter range. Each of the three rounds must still save, and a fresh window
    // must read back its value for k.
    sql(path,
        R"(INSERT INTO changes(hash, body) VALUES(x'00', '{"v":1,"actor":"ffffffffffffffffffffffffffffffff","seq":1,)"
        R"("start":18446744073709551614,"deps":[],"ops":[{"obj":"_root","key":"k","put":{"s":"theirs"}}]}'))");
    for (const char* value : {"one", "two", "three"}) {
        State state = State::open_persisted(kApp);
        ASSERT_TRUE(state.document().put(ObjId::root(), "k", std::string(value)));
        ASSERT_TRUE(state.save());
        EXPECT_EQ(root_scalar(State::open_persisted(kApp), "k"), Scalar{std::string(value)});
    }
}
