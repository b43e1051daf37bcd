#pragma once
// Building the application state in tests: the environment the application reads, and an application over
// a real temporary repository.

#include "app/app_state.hpp"
#include "git/snapshot_loader.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tarvel::testing {

// Every variable the application reads, unset.
inline ScopedEnv clean_environment() {
    return ScopedEnv{{"TARVEL_REPO", std::nullopt},
                    {"TARVEL_SAMPLE", std::nullopt},
                    {"TARVEL_SCREEN", std::nullopt},
                    {"TARVEL_SPLIT", std::nullopt},
                    {"TARVEL_FLAP_OPEN", std::nullopt}};
}

// Every variable the application reads unset, but the one that asks for the demonstration repository.
inline ScopedEnv sample_environment() {
    return ScopedEnv{{"TARVEL_SAMPLE", "1"},
                    {"TARVEL_REPO", std::nullopt},
                    {"TARVEL_SCREEN", std::nullopt},
                    {"TARVEL_SPLIT", std::nullopt},
                    {"TARVEL_FLAP_OPEN", std::nullopt}};
}

// The application as the program starts it with TARVEL_REPO naming this repository.
inline AppState app_started_on(const TempRepo& repo) {
    const auto env = ScopedEnv{{"TARVEL_REPO", repo.path_text()},
                               {"TARVEL_SAMPLE", std::nullopt},
                               {"TARVEL_SCREEN", std::nullopt},
                               {"TARVEL_SPLIT", std::nullopt},
                               {"TARVEL_FLAP_OPEN", std::nullopt}};
    return default_app_state();
}

// The application as start-up builds it for this repository.
inline AppState app_for(const TempRepo& repo) {
    auto loaded = load_signed_snapshot(repo.path());
    EXPECT_TRUE(loaded) << repo.path_text();
    if (!loaded) return empty_app_state();
    AppState app = build_app_state(std::move(loaded->loaded));
    app.workspace = RepositoryAt{repo.path()};
    app.shown_signature = std::move(loaded->signature);
    return app;
}

}  // namespace tarvel::testing
