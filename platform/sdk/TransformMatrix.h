// The host's 3D transform of an object: a 3x3 rotation part (rows 0 to 2) and
// an offset (row 3). Points are row vectors: p' = p * R + offset.
#pragma once

#include <cmath>

#include "SDKDrawingTypes.h"

struct TransformMatrix {
  double mat[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};

  WorldPt3 GetOffset() const { return {mat[3][0], mat[3][1], mat[3][2]}; }
  void SetOffset(const WorldPt3& p) {
    mat[3][0] = p.x;
    mat[3][1] = p.y;
    mat[3][2] = p.z;
  }

  // The rotation about the vertical axis in degrees, from the first row:
  // +90 or -90 when m00 is (nearly) zero, else atan2(m01, m00). A signed angle
  // lies in (-180, 180]; an unsigned one in [0, 360).
  double Get2DRotationAngle(bool signed_angle) const {
    const double m00 = mat[0][0];
    const double m01 = mat[0][1];
    double angle;
    if (std::fabs(m00) <= 1e-13) {
      angle = m01 > 0 ? 90.0 : -90.0;
    } else {
      angle = std::atan2(m01, m00) * 57.29577951308232;
    }
    if (!signed_angle && angle < 0) angle += 360.0;
    return angle;
  }

  friend bool operator==(const TransformMatrix& a, const TransformMatrix& b) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c)
        if (a.mat[r][c] != b.mat[r][c]) return false;
    return true;
  }
};
