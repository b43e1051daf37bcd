#include "app/hit_zones.hpp"

namespace tarvel {

bool point_in_rect(const Rect& rect, double x, double y) {
    return rect.x0 <= x && x < rect.x1 && rect.y0 <= y && y < rect.y1;
}

}  // namespace tarvel
