/*
 * Rotates a transform about the vertical axis and checks that its entries are finite, using only
 * <cmath>.
 */
#include "VWTransformMatrix.h"

#include <cmath>

namespace VWFC::Math {

void VWTransformMatrix::RotateZAfter(double degrees) {
  const double radians = degrees * (3.14159265358979323846 / 180.0);
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  for (auto& row : matrix_.mat) {
    const double x = row[0];
    const double y = row[1];
    // Example: the row (1, 0) turned by 90 degrees, where c is 0 and s is 1, becomes (0, 1); the
    // third column is not touched.
    row[0] = x * c - y * s;
    row[1] = x * s + y * c;
  }
}

bool VWTransformMatrix::IsFinite() const {
  for (const auto& row : matrix_.mat)
    for (const double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace VWFC::Math
