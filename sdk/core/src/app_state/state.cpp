/*
 * Keeps the application's state document in step with a durable store of change rows. Opening
 * reads every stored row into the document, moves a damaged store aside once, and compacts a long
 * log into one snapshot. save commits the document's pending writes and appends the new changes;
 * refresh pulls in rows that other writers added. last_seqno_, the highest row sequence number
 * read so far, is shared by loading, refreshing and compaction. Without a store the State works in
 * memory only, and save and refresh write or read nothing.
 */
#include <app_state/state.hpp>

#include <durable_store/store.hpp>

#include <spdlog/spdlog.h>

namespace app_state {
namespace {

DocError store_error(const durable_store::StoreError& e) { return DocError{DocError::Kind::Store, e.message}; }

}  // namespace

State::State() : document_(std::make_unique<StateDocument>()) {}
State::~State() = default;
State::State(State&&) noexcept = default;
State& State::operator=(State&&) noexcept = default;

State State::in_memory() { return State(); }

std::expected<State, DocError> State::open_store(const std::filesystem::path& database) {
    auto store = durable_store::Store::open(database);
    if (!store) return std::unexpected(store_error(store.error()));
    State state;
    state.store_ = std::move(*store);
    auto loaded = state.load_new_rows();
    if (!loaded && loaded.error().damaged) {
        // A damaged page shows only when the rows are read: the store is replaced as if the
        // damage had been found at opening, instead of being given up on at every launch.
        spdlog::warn("state store damaged, moved aside: {}", loaded.error().message);
        auto fresh = durable_store::Store::replace_damaged(std::move(state.store_));
        if (!fresh) return std::unexpected(store_error(fresh.error()));
        // Starting from a fresh State drops whatever the damaged rows had already put into the
        // document and returns last_seqno_ to zero, so the replacement store is read from its
        // start.
        state = State();
        state.store_ = std::move(*fresh);
        loaded = state.load_new_rows();
    }
    if (!loaded) return std::unexpected(store_error(loaded.error()));
    state.compact_if_long();
    return state;
}

State State::open_persisted(std::string_view app_id) {
    auto path = durable_store::default_database_path(app_id);
    if (!path) {
        spdlog::warn("state store unavailable, settings will not persist: {}", path.error().message);
        // Any failure still yields a working in-memory State: settings apply for this run, but
        // save never writes them.
        return State();
    }
    auto state = open_store(*path);
    if (!state) {
        spdlog::warn("state store unavailable, settings will not persist: {}", state.error().message);
        return State();
    }
    return std::move(*state);
}

// The log only grows; past this many rows one snapshot replaces it when a window opens. The merge
// does not depend on order, so windows that stay open across it keep converging.
constexpr std::int64_t kCompactAbove = 1000;

void State::compact_if_long() {
    auto rows = store_->count();
    // A count error, or a log of at most 1000 rows, leaves the store alone; at 1001 rows it is
    // compacted.
    if (!rows || *rows <= kCompactAbove) return;
    // The callback gets the rows past last_seqno_ that are not yet in the document; folding them
    // in first lets the snapshot stand for every row it replaces. The sequence number the store
    // returns becomes the new last_seqno_.
    auto compacted = store_->compact(last_seqno_, [this](const std::vector<durable_store::StoredChange>& newer) {
        for (const auto& row : newer) (void)document_->apply_change(row.bytes);
        const auto snapshot = document_->snapshot("compacted");
        return std::pair{std::string(snapshot.hash.begin(), snapshot.hash.end()), snapshot.bytes};
    });
    if (!compacted) {
        spdlog::warn("state store not compacted: {}", compacted.error().message);
        return;
    }
    last_seqno_ = *compacted;
}

StateDocument& State::document() { return *document_; }
const StateDocument& State::document() const { return *document_; }
bool State::persisted() const { return store_ != nullptr; }

std::expected<void, DocError> State::save(std::string_view message) {
    document_->commit(message);
    auto unsaved = document_->take_unsaved();
    if (!store_ || unsaved.empty()) return {};
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(unsaved.size());
    for (const auto& change : unsaved)
        rows.emplace_back(std::string(change.hash.begin(), change.hash.end()), change.bytes);
    if (auto appended = store_->append(rows); !appended) {
        // Handing the changes back puts them ahead of any committed later, so the next save
        // retries them in order.
        document_->return_unsaved(std::move(unsaved));
        return std::unexpected(store_error(appended.error()));
    }
    return {};
}

std::expected<bool, DocError> State::refresh() {
    if (!store_) return false;
    auto changed = store_->changed_elsewhere();
    if (!changed) return std::unexpected(store_error(changed.error()));
    // A report of no change elsewhere is trusted only once some row has been read; with
    // last_seqno_ at zero the rows are loaded anyway.
    if (!*changed && last_seqno_ != 0) return false;
    auto loaded = load_new_rows();
    if (!loaded) return std::unexpected(store_error(loaded.error()));
    return *loaded;
}

std::expected<bool, durable_store::StoreError> State::load_new_rows() {
    auto rows = store_->since(last_seqno_);
    if (!rows) return std::unexpected(rows.error());
    bool any = false;
    for (const auto& row : *rows) {
        // The position moves even past a row that fails to apply, so a bad row is not read again
        // on the next refresh.
        last_seqno_ = row.seqno;
        auto applied = document_->apply_change(row.bytes);
        if (!applied) {
            // One unreadable row must not hide the rest of the user's settings.
            spdlog::warn("skipping stored change {}: {}", row.seqno, applied.error().message);
            continue;
        }
        // apply_change returns false for a change the document already holds, such as one this
        // window saved itself, so any is true only when a row brought something new.
        any = any || *applied;
    }
    return any;
}

}  // namespace app_state
