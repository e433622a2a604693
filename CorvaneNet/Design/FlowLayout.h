#pragma once

// Rows of children placed left to right, a new row whenever the next child would not fit. Each
// child keeps its ideal size; rows are left-aligned and children top-aligned within a row.

#include <optional>
#include <span>
#include <vector>

namespace corvane::FlowLayout {

struct Size {
  double width = 0;
  double height = 0;
  friend constexpr bool operator==(const Size &, const Size &) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend constexpr bool operator==(const Rect &, const Rect &) = default;
};

struct Spacing {
  double horizontal = 0;
  double vertical = 0;
};

/// The size the container wants. Without a proposed width nothing breaks; the reported width is
/// the proposed width when there is one (even infinite), otherwise the widest row.
Size measure(std::span<const Size> children, std::optional<double> proposedWidth, Spacing spacing);

/// Each child's rectangle inside `bounds`: a row breaks when the next child would pass the right
/// edge, except for the first child of a row, which stays and may overflow.
std::vector<Rect> place(std::span<const Size> children, Rect bounds, Spacing spacing);

} // namespace corvane::FlowLayout
