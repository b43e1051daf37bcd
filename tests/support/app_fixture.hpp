#pragma once
// Building the application state in tests: environment variables set for one scope, and an application over
// a real temporary repository.

#include "app/app_state.hpp"
#include "git/snapshot_loader.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvel::testing {

// Sets (a value) or unsets (nullopt) variables, and puts every one back as it was.
class EnvGuard {
public:
    EnvGuard(std::initializer_list<std::pair<const char*, std::optional<std::string>>> settings) {
        for (const auto& [name, value] : settings) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every variable the application reads, unset.
inline EnvGuard clean_environment() {
    return EnvGuard{{"TARVEL_REPO", std::nullopt},
                    {"TARVEL_SAMPLE", std::nullopt},
                    {"TARVEL_SCREEN", std::nullopt},
                    {"TARVEL_SPLIT", std::nullopt},
                    {"TARVEL_FLAP_OPEN", std::nullopt}};
}

// Every variable the application reads unset, but the one that asks for the demonstration repository.
inline EnvGuard sample_environment() {
    return EnvGuard{{"TARVEL_SAMPLE", "1"},
                    {"TARVEL_REPO", std::nullopt},
                    {"TARVEL_SCREEN", std::nullopt},
                    {"TARVEL_SPLIT", std::nullopt},
                    {"TARVEL_FLAP_OPEN", std::nullopt}};
}

// The application as start-up builds it for this repository.
inline AppState app_for(const TempRepo& repo) {
    auto loaded = load_repository_snapshot(repo.path());
    EXPECT_TRUE(loaded) << repo.path_text();
    if (!loaded) return empty_app_state();
    AppState app = build_app_state(std::move(*loaded));
    app.workspace = RepositoryAt{repo.path()};
    return app;
}

}  // namespace tarvel::testing
