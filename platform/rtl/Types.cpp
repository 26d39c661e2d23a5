/*
 * Intersects rectangles edge by edge.
 */
#include "Types.h"

#include <algorithm>

TRect IntersectRect(const TRect& A, const TRect& B) {
  TRect R{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
  // Inverted or touching edges (Right 10, Left 10) all become one comparable zero value.
  if (R.IsEmpty()) return TRect{};
  return R;
}
