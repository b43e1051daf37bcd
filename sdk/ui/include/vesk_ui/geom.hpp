#pragma once
// Logical-pixel geometry shared by painting, layout and events.

namespace vesk_ui {

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double w = 0, h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// (x0, y0) top left, (x1, y1) bottom right; half-open: contains x0 <= x < x1, y0 <= y < y1.
struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    static Rect from_origin_size(Point origin, Size size) {
        return {origin.x, origin.y, origin.x + size.w, origin.y + size.h};
    }
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    Size size() const { return {width(), height()}; }
    Point origin() const { return {x0, y0}; }
    Point center() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    // The overlap; disjoint rectangles give the all-zero rectangle.
    Rect intersect(const Rect& o) const;
    Rect inset(double d) const { return {x0 + d, y0 + d, x1 - d, y1 - d}; }
    Rect translated(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// 2D affine map in cairo_matrix_t order: x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0.
struct Affine {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

    static Affine identity() { return {}; }
    static Affine translate(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static Affine scale(double s) { return {s, 0, 0, s, 0, 0}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Affine rotate(double radians);

    // a * b applies b first, then a.
    friend Affine operator*(const Affine& a, const Affine& b) {
        return {a.xx * b.xx + a.xy * b.yx, a.yx * b.xx + a.yy * b.yx,        a.xx * b.xy + a.xy * b.yy,
                a.yx * b.xy + a.yy * b.yy, a.xx * b.x0 + a.xy * b.y0 + a.x0, a.yx * b.x0 + a.yy * b.y0 + a.y0};
    }
    // The usual "draw at (x, y)" step: *this * translate(dx, dy).
    Affine pre_translate(double dx, double dy) const { return *this * translate(dx, dy); }
    Point apply(Point p) const { return {xx * p.x + xy * p.y + x0, yx * p.x + yy * p.y + y0}; }
    Point operator*(Point p) const { return apply(p); }
    double determinant() const { return xx * yy - xy * yx; }
    Affine inverse() const;  // identity when singular
    friend bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace vesk_ui
