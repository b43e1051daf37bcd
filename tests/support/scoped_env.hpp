#pragma once
// Environment variables set (or unset) for one scope, each put back as it was at the scope's end.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvel::testing {

// A value to set, or none (nullopt or a null pointer) to unset the variable.
struct EnvValue {
    EnvValue(std::nullopt_t) {}
    EnvValue(const char* text) {
        if (text) value = text;
    }
    EnvValue(std::string text) : value(std::move(text)) {}
    EnvValue(std::optional<std::string> text) : value(std::move(text)) {}
    std::optional<std::string> value;
};

struct EnvSetting {
    EnvSetting(const char* name, EnvValue value) : name(name), value(std::move(value)) {}
    const char* name;
    EnvValue value;
};

class ScopedEnv {
public:
    // Applied in order; put back in reverse order.
    ScopedEnv(std::initializer_list<EnvSetting> settings);
    ScopedEnv(const char* name, EnvValue value) : ScopedEnv({EnvSetting(name, std::move(value))}) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarvel::testing
