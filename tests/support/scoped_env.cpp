#include "support/scoped_env.hpp"

#include <cstdlib>

namespace tarvel::testing {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::initializer_list<EnvSetting> settings) {
    for (const EnvSetting& setting : settings) {
        const char* old = std::getenv(setting.name);
        saved_.emplace_back(setting.name, old ? std::optional<std::string>(old) : std::nullopt);
        put(setting.name, setting.value.value);
    }
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
}

}  // namespace tarvel::testing
