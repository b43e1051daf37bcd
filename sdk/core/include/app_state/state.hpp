#pragma once
// The document plus where it lives. An in-memory State never touches the disk (tests, screenshots);
// a persisted one appends its changes to the durable store and merges what other windows wrote.
#include <app_state/state_document.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace durable_store {
class Store;
struct StoreError;
}  // namespace durable_store

namespace app_state {

class State {
public:
    State();  // in memory, fresh actor
    ~State();
    State(State&&) noexcept;
    State& operator=(State&&) noexcept;

    static State in_memory();
    // Opens (or creates) the store at the path and loads every change in it.
    static std::expected<State, DocError> open_store(const std::filesystem::path& database);
    // The store of the application under $XDG_STATE_HOME/<app id>/; falls back to memory
    // with one warning when it cannot be opened. Never fails.
    static State open_persisted(std::string_view app_id);

    StateDocument& document();
    const StateDocument& document() const;
    bool persisted() const;

    // Seals pending ops and appends every unsaved change to the store. On a store failure the
    // changes stay queued for the next save and the error is returned (callers log it).
    std::expected<void, DocError> save(std::string_view message = {});
    // Merges changes other windows appended since the last look. True when something new arrived.
    std::expected<bool, DocError> refresh();

private:
    void compact_if_long();
    // Merges the rows after the last one seen. True when something new arrived.
    std::expected<bool, durable_store::StoreError> load_new_rows();

    std::unique_ptr<StateDocument> document_;
    std::unique_ptr<durable_store::Store> store_;
    std::int64_t last_seqno_ = 0;
};

}  // namespace app_state
