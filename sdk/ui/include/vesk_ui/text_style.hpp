#pragma once
#include <cstdint>

namespace vesk_ui::text {

enum class Family : uint8_t { Sans, Mono };

// Size is in logical pixels; weight is the index 0 (regular) to 3 (heaviest).
// line_height > 0 is a factor of the size used between the lines of wrapped text.
struct TextStyle {
    float size = 13;
    uint8_t weight = 0;
    Family family = Family::Sans;
    float line_height = 0;

    static TextStyle sized(float size, float line_height = 0) { return {size, 0, Family::Sans, line_height}; }
    TextStyle with_family(Family f) const {
        auto s = *this;
        s.family = f;
        return s;
    }
    TextStyle with_weight(uint8_t w) const {
        auto s = *this;
        s.weight = w;
        return s;
    }
    TextStyle with_size(float sz) const {
        auto s = *this;
        s.size = sz;
        return s;
    }
    TextStyle with_line_height(float lh) const {
        auto s = *this;
        s.line_height = lh;
        return s;
    }
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

}  // namespace vesk_ui::text
