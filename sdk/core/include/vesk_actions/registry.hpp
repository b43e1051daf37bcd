#pragma once
// Decoders by action name: argument bytes in, an owned typed action (or an error) out.
#include <vesk_actions/action.hpp>
#include <vesk_actions/typed_action.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vesk_actions {

using DecodeResult = std::expected<std::unique_ptr<TypedAction>, ActionError>;
using Decoder = std::function<DecodeResult(std::string_view args)>;

class ActionRegistry {
public:
    // Inserting under a registered name replaces (and releases) the earlier decoder.
    void insert(std::string name, Decoder decoder);
    const Decoder* find(std::string_view name) const;
    std::size_t size() const { return decoders_.size(); }

private:
    std::map<std::string, Decoder, std::less<>> decoders_;
};

}  // namespace vesk_actions
