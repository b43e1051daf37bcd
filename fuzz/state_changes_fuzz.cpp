// Feeds arbitrary stored changes to the state document, as another window or version may have
// written them: applied in two orders they must give the same document, and read back from a real
// SQLite store they must give the same one again. Nothing may crash.
#include "app_state/state.hpp"
#include "app_state/state_document.hpp"
#include "durable_store/store.hpp"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Aborts naming the line of the check that failed.
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
    std::abort();
}

// Root keys the changes name, to compare the documents by.
std::set<std::string> root_keys(const std::vector<std::string>& changes) {
    std::set<std::string> keys;
    for (const auto& bytes : changes) {
        auto body = nlohmann::json::parse(bytes, nullptr, false);
        if (!body.is_object() || !body.contains("ops") || !body["ops"].is_array()) continue;
        for (const auto& op : body["ops"])
            if (op.is_object() && op.contains("key") && op["key"].is_string()) keys.insert(op["key"].get<std::string>());
    }
    return keys;
}

void require_same(app_state::StateDocument& a, app_state::StateDocument& b, const std::set<std::string>& keys) {
    require(a.heads() == b.heads());
    for (const auto& key : keys) {
        auto left = a.get(app_state::ObjId::root(), key);
        auto right = b.get(app_state::ObjId::root(), key);
        require(left.has_value() && right.has_value());
        require(*left == *right);
    }
}

}  // namespace

// Input: a byte saying whether to go through the store, then changes separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool through_store = data[0] % 8 == 1;  // a real store is slow: one input in eight
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> changes;
    while (changes.size() < 16) {
        auto end = bytes.find('\0');
        changes.emplace_back(bytes.substr(0, end));
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }

    const app_state::ActorId actor{1};
    app_state::StateDocument forward(actor);
    app_state::StateDocument backward(actor);
    for (const auto& change : changes) {
        auto applied = forward.apply_change(change);
        if (!applied) require(!applied.error().message.empty());
    }
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) (void)backward.apply_change(*it);
    const auto keys = root_keys(changes);
    require_same(forward, backward, keys);
    if (!through_store) return 0;

    static const std::filesystem::path dir = [] {
        // Memory-backed where there is such a folder: the file is rewritten for every input.
        std::string name = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/state-fuzz-XXXXXX";
        require(::mkdtemp(name.data()) != nullptr);
        return std::filesystem::path(name);
    }();
    const auto database = dir / "state.sqlite3";
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database.string() + suffix, ignored);
    {
        auto store = durable_store::Store::open(database);
        require(store.has_value());
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& change : changes) {
            unsigned char hash[SHA256_DIGEST_LENGTH];
            SHA256(reinterpret_cast<const unsigned char*>(change.data()), change.size(), hash);
            rows.emplace_back(std::string(reinterpret_cast<const char*>(hash), sizeof hash), change);
        }
        require((*store)->append(rows).has_value());
    }
    auto state = app_state::State::open_store(database);
    require(state.has_value());
    require_same(state->document(), forward, keys);
    return 0;
}
