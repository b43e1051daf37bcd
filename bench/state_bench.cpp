// Timings of the typed-argument reader and the state store: a typical read, a large skipped
// member, one persisted change, and loading a long change log.
#include "app/typed_args.hpp"

#include <app_state/state.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const std::string typical = R"({"OpenChange":{"area":"unstaged","path":"src/app/core/typed_args.cpp"}})";
    constexpr int reads = 200000;
    auto start = Clock::now();
    std::size_t ok = 0;
    for (int i = 0; i < reads; ++i) ok += tarvel::operation_from_json(typical).has_value();
    std::printf("typical read: %.3f us each (%zu ok)\n", ms_since(start) * 1000.0 / reads, ok);

    std::string big = R"({"StageFile":{"skipped":[)";
    while (big.size() < 7'200'000) big += R"({"k":"some text to skip","n":[1,2,3,{"x":null}]},)";
    big += R"(0],"path":"p"}})";
    start = Clock::now();
    const bool skipped = tarvel::operation_from_json(big).has_value();
    std::printf("skip a %.1f MB member: %.1f ms (%s)\n", big.size() / 1e6, ms_since(start), skipped ? "ok" : "refused");

    char pattern[] = "/tmp/tarvel-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const auto db = dir / "state.sqlite3";
    {
        auto state = app_state::State::open_store(db);
        if (!state) return 1;
        auto map = state->document().put_object(app_state::ObjId::root(), "settings", app_state::ObjKind::Map);
        constexpr int commits = 200;
        start = Clock::now();
        for (int i = 0; i < commits; ++i) {
            (void)state->document().put(*map, "wrap_lines", i % 2 == 0);
            (void)state->save();
        }
        std::printf("one persisted change: %.3f ms\n", ms_since(start) / commits);
        for (int i = 0; i < 20000 - commits; ++i) {
            (void)state->document().put(*map, "wrap_lines", i % 2 == 0);
            state->document().commit();
        }
        (void)state->save();
    }
    start = Clock::now();
    auto loaded = app_state::State::open_store(db);
    std::printf("load and merge %zu changes: %.1f ms (file %.1f MB)\n",
                loaded ? loaded->document().changes().size() : 0, ms_since(start),
                std::filesystem::file_size(db) / 1e6);
    std::filesystem::remove_all(dir);
}
