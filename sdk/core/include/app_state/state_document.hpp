#pragma once
// The state document: a small op-based map CRDT. Every write is an op with a Lamport id
// (counter, actor); a key holds the op with the greatest id, so merging changes in any order
// gives the same document. Local ops are sealed into changes, each hashed with SHA-256; the
// heads are the changes no other known change depends on.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk_actions {
class ActionRegistry;
}

namespace app_state {

using ActorId = std::array<std::uint8_t, 16>;
using ChangeHash = std::array<std::uint8_t, 32>;

ActorId random_actor();
std::string to_hex(std::span<const std::uint8_t> bytes);

struct OpId {
    std::uint64_t counter = 0;
    ActorId actor{};
    auto operator<=>(const OpId&) const = default;
};

// An object is named by the op that made it; the root map has no op.
struct ObjId {
    std::optional<OpId> op;
    static ObjId root() { return {}; }
    bool is_root() const { return !op; }
    std::string text() const;  // "_root" or "<counter>@<actor hex>"
    auto operator<=>(const ObjId&) const = default;
};

enum class ObjKind : std::uint8_t { Map = 0, List = 1, Text = 2 };

struct Null {
    bool operator==(const Null&) const = default;
};
using Scalar = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string>;

struct ObjectRef {
    ObjKind kind = ObjKind::Map;
    ObjId id;
    bool operator==(const ObjectRef&) const = default;
};
using Value = std::variant<Scalar, ObjectRef>;

struct DocError {
    enum class Kind : std::uint8_t { NoSuchObject, NotAMap, ReadOnly, Unreadable, InvalidValue, BadChange, Store };
    Kind kind = Kind::NoSuchObject;
    std::string message;
};

// One sealed change as stored and exchanged: its bytes are hashed as they are, never re-encoded.
struct Change {
    ChangeHash hash{};
    std::string bytes;
};

class StateDocument {
public:
    StateDocument();
    explicit StateDocument(ActorId actor);
    ~StateDocument();
    StateDocument(StateDocument&&) noexcept;
    StateDocument& operator=(StateDocument&&) noexcept;
    StateDocument(const StateDocument&) = delete;
    StateDocument& operator=(const StateDocument&) = delete;

    // Reads see pending (unsealed) ops at once. Absent key: an empty optional.
    std::expected<std::optional<Value>, DocError> get(const ObjId& map, std::string_view key) const;
    std::expected<void, DocError> put(const ObjId& map, std::string_view key, Scalar value);
    // Puts a new empty object under the key, replacing whatever was there.
    std::expected<ObjId, DocError> put_object(const ObjId& map, std::string_view key, ObjKind kind);

    // Seals the pending ops into one change; nothing when none are pending.
    std::optional<Change> commit(std::string_view message = {});
    // Drops the pending ops and restores what they overwrote.
    void rollback();
    bool has_pending() const;

    // Head change hashes, sorted; seals pending ops first.
    std::vector<ChangeHash> heads();
    const ActorId& actor() const;
    std::span<const std::uint8_t> actor_bytes() const;

    // Merges a change made elsewhere; idempotent by hash. Pending ops are sealed first.
    // Returns true when the change was new.
    std::expected<bool, DocError> apply_change(std::string_view bytes);
    // One change that recreates every live register with its original op id, depending on the
    // current heads; it stands in for the whole history (compaction).
    Change snapshot(std::string_view message = {});
    // Every change known, in the order it became known (for exchanging with another document).
    std::vector<Change> changes() const;
    // Changes sealed here and not yet taken (the store's outbox).
    std::vector<Change> take_unsaved();
    // Puts changes back at the front of the outbox after a failed write.
    void return_unsaved(std::vector<Change> changes);

    void set_read_only(bool read_only);
    bool read_only() const;
    // Test hook: every get fails with an unreadable error while set.
    void set_fail_reads(bool fail);

    // The application's registry, for the executor's in-process transport; set by the launcher.
    void set_action_registry(const vesk_actions::ActionRegistry* registry);
    const vesk_actions::ActionRegistry* action_registry() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app_state
