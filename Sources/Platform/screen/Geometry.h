#pragma once

namespace trovix {

// Screen geometry in points. Screen-capture geometry (display frames, window
// frames, source rectangles) uses a top-left origin; screen frames (Screens.h)
// use the bottom-up global space the recorder's geometry functions expect.
struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  bool isEmpty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace trovix
