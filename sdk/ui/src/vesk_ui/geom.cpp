#include "vesk_ui/geom.hpp"

#include <algorithm>
#include <cmath>

namespace vesk_ui {

Rect Rect::intersect(const Rect& o) const {
    Rect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    if (r.empty()) return {};
    return r;
}

Affine Affine::rotate(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

Affine Affine::inverse() const {
    const double det = determinant();
    if (det == 0 || !std::isfinite(det)) return {};
    const double ixx = yy / det, ixy = -xy / det, iyx = -yx / det, iyy = xx / det;
    return {ixx, iyx, ixy, iyy, -(ixx * x0 + ixy * y0), -(iyx * x0 + iyy * y0)};
}

}  // namespace vesk_ui
