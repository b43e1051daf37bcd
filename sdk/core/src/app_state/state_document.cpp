/*
 * Implements a replicated state document made of maps of registers, in which each key keeps the
 * write with the greatest op id, so documents that take in the same changes in any order agree.
 * Local writes apply at once and are kept as pending ops. commit writes them into a JSON change
 * named by its SHA-256 hash, lists the current heads as its dependencies, and queues it as unsaved
 * for the caller to store. apply_change validates a change from elsewhere in full before taking it
 * in. snapshot writes every live register, with its original op id, into one change that can
 * replace the log.
 */
#include <app_state/state_document.hpp>

#include <vesk_format/utf8.hpp>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace app_state {
namespace {

using nlohmann::json;

// The write that currently holds a key: the op id that won and the value it wrote.
struct Register {
    OpId id;
    Value value;
};

// kind stays unset for an object that has only been named as a target so far, since objects[]
// creates it; get and writes treat such an object as missing.
struct Object {
    std::optional<ObjKind> kind;
    std::map<std::string, Register, std::less<>> entries;
};

// previous is the register the key held before this op, or none, so rollback can restore it.
struct PendingOp {
    ObjId obj;
    std::string key;
    OpId id;
    std::variant<Scalar, ObjKind> what;
    std::optional<Register> previous;
};

DocError error(DocError::Kind kind, std::string message) { return DocError{kind, std::move(message)}; }

// Op counters grow by one per local write, so no honest change comes near these. A stored change
// beyond the first is damaged: taking it in would leave the local counter no room to grow, and
// every later write would lose against it. Local writes stop short of wrapping.
constexpr std::uint64_t kStoredCounterLimit = std::uint64_t{1} << 62;
// Local ids take max_counter + 1, so refusing writes once max_counter reaches 2^63 keeps the
// counter from wrapping; stored changes are held to the lower 2^62.
constexpr std::uint64_t kLocalCounterLimit = std::uint64_t{1} << 63;

std::string_view kind_name(ObjKind kind) {
    switch (kind) {
    case ObjKind::Map: return "map";
    case ObjKind::List: return "list";
    case ObjKind::Text: return "text";
    }
    return "map";
}

std::optional<ObjKind> kind_from_name(std::string_view name) {
    if (name == "map") return ObjKind::Map;
    if (name == "list") return ObjKind::List;
    if (name == "text") return ObjKind::Text;
    return std::nullopt;
}

bool valid_utf8(std::string_view text) { return vesk_format::utf8::is_valid(text); }

ChangeHash sha256(std::string_view bytes) {
    ChangeHash hash{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), hash.data(), &size, EVP_sha256(), nullptr);
    return hash;
}

// Only lower-case digits are accepted, the form to_hex writes: "0a1b" gives {0x0a, 0x1b}, while
// "0A1B" or an odd length gives nothing.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// Exactly N bytes or nothing: 16 for an actor id, 32 for a change hash.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixed_from_hex(std::string_view text) {
    auto bytes = from_hex(text);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// Reads "_root", or a decimal counter followed by '@' and the actor in 32 hex digits, so "5@" plus
// the hex gives OpId{5, actor}. The test before each digit refuses a counter whose next step could
// pass UINT64_MAX.
std::optional<ObjId> obj_from_text(std::string_view text) {
    if (text == "_root") return ObjId::root();
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::uint64_t counter = 0;
    for (char c : text.substr(0, at)) {
        if (c < '0' || c > '9') return std::nullopt;
        if (counter > (UINT64_MAX - 9) / 10) return std::nullopt;
        counter = counter * 10 + static_cast<std::uint64_t>(c - '0');
    }
    auto actor = fixed_from_hex<16>(text.substr(at + 1));
    if (!actor) return std::nullopt;
    return ObjId{OpId{counter, *actor}};
}

// A one-member object tagged by type, so the type survives a round trip: int64 7 becomes {"i":7},
// uint64 7 becomes {"u":7}, and the text "a" becomes {"s":"a"}.
json scalar_to_json(const Scalar& scalar) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) return json{{"n", nullptr}};
            else if constexpr (std::is_same_v<T, bool>) return json{{"b", v}};
            else if constexpr (std::is_same_v<T, std::int64_t>) return json{{"i", v}};
            else if constexpr (std::is_same_v<T, std::uint64_t>) return json{{"u", v}};
            else if constexpr (std::is_same_v<T, double>) return json{{"f", v}};
            else return json{{"s", v}};
        },
        scalar);
}

// "f" takes any number, so {"f":3} reads back as 3.0; "i" refuses an unsigned number above
// INT64_MAX rather than letting it wrap.
std::optional<Scalar> scalar_from_json(const json& j) {
    if (!j.is_object() || j.size() != 1) return std::nullopt;
    // Through the iterator: a structured binding of items() outlives the proxy it binds to.
    const auto first = j.begin();
    const std::string& tag = first.key();
    const json& v = first.value();
    if (tag == "n" && v.is_null()) return Scalar{Null{}};
    if (tag == "b" && v.is_boolean()) return Scalar{v.get<bool>()};
    if (tag == "s" && v.is_string()) return Scalar{v.get<std::string>()};
    if (tag == "f" && v.is_number()) return Scalar{v.get<double>()};
    if (tag == "u" && v.is_number_unsigned()) return Scalar{v.get<std::uint64_t>()};
    if (tag == "i" && v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return Scalar{v.get<std::int64_t>()};
    }
    return std::nullopt;
}

const json* member(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Lower-case hex with two digits per byte, the only form from_hex accepts: {0x0a, 0xff} gives
// "0aff".
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

ActorId random_actor() {
    ActorId actor{};
    std::size_t got = 0;
    while (got < actor.size()) {
        const auto n = getrandom(actor.data() + got, actor.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < actor.size()) {  // no getrandom: still unique enough per process
        std::random_device device;
        for (auto& b : actor) b = static_cast<std::uint8_t>(device());
    }
    return actor;
}

std::string ObjId::text() const {
    if (!op) return "_root";
    return fmt::format("{}@{}", op->counter, to_hex(op->actor));
}

struct StateDocument::Impl {
    ActorId actor{};
    std::map<ObjId, Object> objects;
    // The highest op counter seen from any actor, local or taken in; the next local op takes one
    // more.
    std::uint64_t max_counter = 0;
    // Counts the changes this actor has committed or snapshotted, raised to the seq of any
    // taken-in change written under this actor.
    std::uint64_t seq = 0;
    std::vector<PendingOp> pending;
    // max_counter as it stood before the first pending op; rollback restores it.
    std::uint64_t max_counter_before_pending = 0;
    // Each known change's hash and its index in order; a hash found here makes apply_change ignore
    // that change.
    std::map<ChangeHash, std::size_t> known;
    std::vector<Change> order;
    // Hashes that some change lists as a dependency; every known hash missing here is a head.
    std::set<ChangeHash> depended;
    // Changes committed locally but not yet handed out by take_unsaved.
    std::vector<Change> unsaved;
    bool read_only = false;
    bool fail_reads = false;
    const vesk_actions::ActionRegistry* registry = nullptr;

    // The register rule: the op with the greatest id wins, whatever the arrival order.
    void apply_op(const ObjId& obj, const std::string& key, const OpId& id, const std::variant<Scalar, ObjKind>& what) {
        // Taking in a remote id raises max_counter, so the next local op outranks every op this
        // document has seen.
        max_counter = std::max(max_counter, id.counter);
        Value value;
        if (const auto* kind = std::get_if<ObjKind>(&what)) {
            // A made object's id is the id of the op that made it; any object the key held before
            // stays in objects.
            ObjId made{id};
            objects[made].kind = *kind;
            value = ObjectRef{*kind, made};
        } else {
            value = std::get<Scalar>(what);
        }
        auto& entries = objects[obj].entries;
        auto it = entries.find(key);
        // An equal id never replaces the holder, so applying the same op twice changes nothing.
        if (it == entries.end()) entries.emplace(key, Register{id, std::move(value)});
        else if (it->second.id < id) it->second = Register{id, std::move(value)};
    }

    std::expected<Object*, DocError> writable_map(const ObjId& map) {
        // read_only refuses put and put_object alike, before the target is looked up.
        if (read_only) return std::unexpected(error(DocError::Kind::ReadOnly, "the state document is read-only"));
        auto it = objects.find(map);
        if (it == objects.end() || !it->second.kind)
            return std::unexpected(error(DocError::Kind::NoSuchObject, fmt::format("no object {}", map.text())));
        if (*it->second.kind != ObjKind::Map)
            return std::unexpected(error(DocError::Kind::NotAMap, fmt::format("object {} is not a map", map.text())));
        return &it->second;
    }

    std::expected<void, DocError> local_op(const ObjId& map, std::string_view key, std::variant<Scalar, ObjKind> what) {
        if (max_counter >= kLocalCounterLimit)
            return std::unexpected(error(DocError::Kind::InvalidValue, "the state document's op counter is exhausted"));
        // Only the first pending op records the counter to return to; later ones keep that value.
        if (pending.empty()) max_counter_before_pending = max_counter;
        // With max_counter 41 the op gets 42 and this actor, and apply_op then raises max_counter
        // to 42, so consecutive pending ops get consecutive counters, which commit relies on.
        OpId id{max_counter + 1, actor};
        std::optional<Register> previous;
        auto& entries = objects[map].entries;
        if (auto it = entries.find(key); it != entries.end()) previous = it->second;
        pending.push_back(PendingOp{map, std::string(key), id, what, std::move(previous)});
        apply_op(map, std::string(key), id, what);
        return {};
    }

    // The same set of heads always gives the same dependency list.
    std::vector<ChangeHash> head_list() const {
        std::vector<ChangeHash> out;
        for (const auto& [hash, index] : known)
            if (!depended.contains(hash)) out.push_back(hash);
        return out;  // std::map keeps them sorted
    }

    void remember(Change change, const std::vector<ChangeHash>& deps) {
        for (const auto& d : deps) depended.insert(d);
        known.emplace(change.hash, order.size());
        order.push_back(std::move(change));
    }
};

StateDocument::StateDocument() : StateDocument(random_actor()) {}

StateDocument::StateDocument(ActorId actor) : impl_(std::make_unique<Impl>()) {
    impl_->actor = actor;
    // The root map exists from the start, so writes to ObjId::root() need no make op.
    impl_->objects[ObjId::root()].kind = ObjKind::Map;
}

StateDocument::~StateDocument() = default;
StateDocument::StateDocument(StateDocument&&) noexcept = default;
StateDocument& StateDocument::operator=(StateDocument&&) noexcept = default;

std::expected<std::optional<Value>, DocError> StateDocument::get(const ObjId& map, std::string_view key) const {
    if (impl_->fail_reads)
        return std::unexpected(error(DocError::Kind::Unreadable, "the state document cannot be read"));
    auto it = impl_->objects.find(map);
    if (it == impl_->objects.end() || !it->second.kind)
        return std::unexpected(error(DocError::Kind::NoSuchObject, fmt::format("no object {}", map.text())));
    if (*it->second.kind != ObjKind::Map)
        return std::unexpected(error(DocError::Kind::NotAMap, fmt::format("object {} is not a map", map.text())));
    auto entry = it->second.entries.find(key);
    // A missing key is success with no value; only a missing or non-map object is an error.
    if (entry == it->second.entries.end()) return std::optional<Value>{};
    return std::optional<Value>{entry->second.value};
}

std::expected<void, DocError> StateDocument::put(const ObjId& map, std::string_view key, Scalar value) {
    auto target = impl_->writable_map(map);
    if (!target) return std::unexpected(target.error());
    if (!valid_utf8(key)) return std::unexpected(error(DocError::Kind::InvalidValue, "key is not valid UTF-8"));
    if (const auto* text = std::get_if<std::string>(&value); text && !valid_utf8(*text))
        return std::unexpected(error(DocError::Kind::InvalidValue, "text is not valid UTF-8"));
    // nlohmann::json writes a non-finite double as null, which scalar_from_json refuses for "f",
    // so such a value could never be read back.
    if (const auto* number = std::get_if<double>(&value); number && !std::isfinite(*number))
        return std::unexpected(error(DocError::Kind::InvalidValue, "number is not finite"));
    return impl_->local_op(map, key, std::move(value));
}

std::expected<ObjId, DocError> StateDocument::put_object(const ObjId& map, std::string_view key, ObjKind kind) {
    auto target = impl_->writable_map(map);
    if (!target) return std::unexpected(target.error());
    if (!valid_utf8(key)) return std::unexpected(error(DocError::Kind::InvalidValue, "key is not valid UTF-8"));
    if (auto made = impl_->local_op(map, key, kind); !made) return std::unexpected(made.error());
    // The new object's id is the id of the op just pushed, so writes into the object can follow
    // before any commit.
    return ObjId{impl_->pending.back().id};
}

bool StateDocument::has_pending() const { return !impl_->pending.empty(); }

// Undoing the pending ops newest first leaves each key as it was before its oldest pending write:
// after a=x then a=y, a gets its original register back. Objects that the pending ops made are
// removed too.
void StateDocument::rollback() {
    auto& d = *impl_;
    for (auto it = d.pending.rbegin(); it != d.pending.rend(); ++it) {
        auto& entries = d.objects[it->obj].entries;
        if (it->previous) entries.insert_or_assign(it->key, *it->previous);
        else entries.erase(it->key);
        if (std::holds_alternative<ObjKind>(it->what)) d.objects.erase(ObjId{it->id});
    }
    if (!d.pending.empty()) d.max_counter = d.max_counter_before_pending;
    d.pending.clear();
}

std::optional<Change> StateDocument::commit(std::string_view message) {
    auto& d = *impl_;
    if (d.pending.empty()) return std::nullopt;
    // The dependencies are the heads before this change, so once it is remembered it is the single
    // head above them.
    const auto deps = d.head_list();
    json ops = json::array();
    for (const auto& op : d.pending) {
        json o{{"obj", op.obj.text()}, {"key", op.key}};
        if (const auto* kind = std::get_if<ObjKind>(&op.what)) o["make"] = kind_name(*kind);
        else o["put"] = scalar_to_json(std::get<Scalar>(op.what));
        ops.push_back(std::move(o));
    }
    json deps_json = json::array();
    for (const auto& h : deps) deps_json.push_back(to_hex(h));
    // start is the first pending op's counter, and the later ops follow it one by one;
    // apply_change rebuilds each op's id as start + i.
    json body{
        {"v", 1},           {"actor", to_hex(d.actor)},    {"seq", ++d.seq},    {"start", d.pending.front().id.counter},
        {"time", now_ms()}, {"msg", std::string(message)}, {"deps", deps_json}, {"ops", std::move(ops)}};
    Change change;
    // nlohmann::json writes object keys in sorted order, so the bytes, and with them the hash,
    // depend only on the content; replace turns invalid UTF-8 into replacement characters instead
    // of throwing.
    change.bytes = body.dump(-1, ' ', false, json::error_handler_t::replace);
    change.hash = sha256(change.bytes);
    d.pending.clear();
    // Remembering the change's own hash makes apply_change ignore it when it comes back from the
    // store.
    d.remember(change, deps);
    d.unsaved.push_back(change);
    return change;
}

// Pending writes are committed first, so local writes not yet in a change still show among the
// heads.
std::vector<ChangeHash> StateDocument::heads() {
    commit();
    return impl_->head_list();
}

const ActorId& StateDocument::actor() const { return impl_->actor; }
std::span<const std::uint8_t> StateDocument::actor_bytes() const { return impl_->actor; }

// Every member is checked before anything changes, so a malformed change returns BadChange and
// leaves the document as it was. A change already known by its hash returns false, and a new one
// returns true.
std::expected<bool, DocError> StateDocument::apply_change(std::string_view bytes) {
    auto& d = *impl_;
    const auto hash = sha256(bytes);
    if (d.known.contains(hash)) return false;
    auto bad = [](std::string what) {
        return std::unexpected(error(DocError::Kind::BadChange, "malformed change: " + what));
    };

    const json body = json::parse(bytes, nullptr, false);
    if (!body.is_object()) return bad("not a JSON object");
    const json* v = member(body, "v");
    if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() != 1) return bad("unknown version");
    const json* actor_hex = member(body, "actor");
    const json* seq = member(body, "seq");
    const json* start = member(body, "start");
    const json* deps = member(body, "deps");
    const json* ops = member(body, "ops");
    if (!actor_hex || !actor_hex->is_string() || !seq || !seq->is_number_unsigned() || !start ||
        !start->is_number_unsigned() || !deps || !deps->is_array() || !ops || !ops->is_array())
        return bad("missing member");
    auto actor = fixed_from_hex<16>(actor_hex->get<std::string>());
    if (!actor) return bad("actor");

    struct Parsed {
        ObjId obj;
        std::string key;
        std::variant<Scalar, ObjKind> what;
        std::optional<OpId> id;  // a compacted change keeps each op's original id
    };
    std::vector<Parsed> parsed;
    for (const auto& op : *ops) {
        if (!op.is_object()) return bad("op");
        const json* obj = member(op, "obj");
        const json* key = member(op, "key");
        if (!obj || !obj->is_string() || !key || !key->is_string()) return bad("op target");
        auto id = obj_from_text(obj->get<std::string>());
        if (!id) return bad("object id");
        std::optional<OpId> own_id;
        if (const json* op_id = member(op, "id")) {
            auto parsed_id = op_id->is_string() ? obj_from_text(op_id->get<std::string>()) : std::nullopt;
            // An explicit op id, as snapshots carry, must name a non-root op with a counter from 1
            // to 2^62.
            if (!parsed_id || parsed_id->is_root() || parsed_id->op->counter == 0 ||
                parsed_id->op->counter > kStoredCounterLimit)
                return bad("op id");
            own_id = parsed_id->op;
        }
        if (const json* make = member(op, "make")) {
            auto kind = make->is_string() ? kind_from_name(make->get<std::string>()) : std::nullopt;
            if (!kind) return bad("object kind");
            parsed.push_back({*id, key->get<std::string>(), *kind, own_id});
        } else if (const json* put = member(op, "put")) {
            auto scalar = scalar_from_json(*put);
            if (!scalar) return bad("scalar");
            parsed.push_back({*id, key->get<std::string>(), std::move(*scalar), own_id});
        } else {
            return bad("op kind");
        }
    }
    std::vector<ChangeHash> dep_hashes;
    for (const auto& dep : *deps) {
        auto h = dep.is_string() ? fixed_from_hex<32>(dep.get<std::string>()) : std::nullopt;
        if (!h) return bad("dependency");
        dep_hashes.push_back(*h);
    }
    const std::uint64_t first = start->get<std::uint64_t>();
    // The ops take the counters first through first + count - 1, and all must stay within the
    // limit: with first at 2^62 one op passes and two are refused.
    if (first == 0 || first > kStoredCounterLimit || parsed.size() > kStoredCounterLimit - first + 1)
        return bad("op counter");
    if (seq->get<std::uint64_t>() > kStoredCounterLimit) return bad("sequence number");

    // Local pending writes are committed first, as a change of their own whose dependencies leave
    // out the incoming one.
    commit();
    for (std::size_t i = 0; i < parsed.size(); ++i)
        d.apply_op(parsed[i].obj, parsed[i].key, parsed[i].id.value_or(OpId{first + i, *actor}), parsed[i].what);
    // A change written under this actor raises seq, so this document's next commit does not repeat
    // its sequence number.
    if (*actor == d.actor) d.seq = std::max(d.seq, seq->get<std::uint64_t>());
    d.remember(Change{hash, std::string(bytes)}, dep_hashes);
    return true;
}

// The snapshot is remembered but not queued as unsaved, so save never appends it; compact_if_long
// hands it to the store. Its ops keep each register's op id, so merging it with changes still in
// other logs picks the same winners.
Change StateDocument::snapshot(std::string_view message) {
    auto& d = *impl_;
    commit();
    const auto deps = d.head_list();
    // Only objects still reachable from the root: an overwritten map's keys are dead.
    std::set<ObjId> live{ObjId::root()};
    for (const auto& [id, object] : d.objects)
        for (const auto& [key, reg] : object.entries)
            if (const auto* ref = std::get_if<ObjectRef>(&reg.value)) live.insert(ref->id);
    json ops = json::array();
    for (const auto& [id, object] : d.objects) {
        if (!live.contains(id)) continue;
        for (const auto& [key, reg] : object.entries) {
            // Op order does not matter when reading: an entry for an object not yet made creates
            // that object without a kind, and its make op sets the kind later.
            json o{{"obj", id.text()}, {"key", key}, {"id", ObjId{reg.id}.text()}};
            if (const auto* ref = std::get_if<ObjectRef>(&reg.value)) o["make"] = kind_name(ref->kind);
            else o["put"] = scalar_to_json(std::get<Scalar>(reg.value));
            ops.push_back(std::move(o));
        }
    }
    json deps_json = json::array();
    for (const auto& h : deps) deps_json.push_back(to_hex(h));
    json body{{"v", 1},           {"actor", to_hex(d.actor)},    {"seq", ++d.seq},    {"start", 1},
              {"time", now_ms()}, {"msg", std::string(message)}, {"deps", deps_json}, {"ops", std::move(ops)}};
    Change change;
    change.bytes = body.dump(-1, ' ', false, json::error_handler_t::replace);
    change.hash = sha256(change.bytes);
    d.remember(change, deps);
    return change;
}

std::vector<Change> StateDocument::changes() const { return impl_->order; }

std::vector<Change> StateDocument::take_unsaved() { return std::exchange(impl_->unsaved, {}); }

// Returned changes go ahead of any committed since they were taken, which keeps commit order for
// the next save.
void StateDocument::return_unsaved(std::vector<Change> changes) {
    changes.insert(changes.end(), std::make_move_iterator(impl_->unsaved.begin()),
                   std::make_move_iterator(impl_->unsaved.end()));
    impl_->unsaved = std::move(changes);
}

void StateDocument::set_read_only(bool read_only) { impl_->read_only = read_only; }
bool StateDocument::read_only() const { return impl_->read_only; }
void StateDocument::set_fail_reads(bool fail) { impl_->fail_reads = fail; }

void StateDocument::set_action_registry(const vesk_actions::ActionRegistry* registry) { impl_->registry = registry; }
const vesk_actions::ActionRegistry* StateDocument::action_registry() const { return impl_->registry; }

}  // namespace app_state
