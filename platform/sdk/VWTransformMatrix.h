// A working copy of a host transform with the operations the module needs:
// offset, signed rotation angle and a rotation about the vertical axis
// composed after the transform. Pure arithmetic; never calls the host.
#pragma once

#include "TransformMatrix.h"

namespace VWFC::Math {

class VWTransformMatrix {
 public:
  VWTransformMatrix() = default;
  explicit VWTransformMatrix(const TransformMatrix& matrix) : matrix_(matrix) {}

  const TransformMatrix& GetMatrix() const { return matrix_; }
  operator const TransformMatrix&() const { return matrix_; }  // NOLINT(google-explicit-constructor)

  WorldPt3 GetOffset() const { return matrix_.GetOffset(); }
  void SetOffset(const WorldPt3& offset) { matrix_.SetOffset(offset); }
  double Get2DRotationAngle(bool signed_angle) const { return matrix_.Get2DRotationAngle(signed_angle); }

  // Rotates every row (the offset row included) about the vertical axis by
  // `degrees`, as if the rotation were applied after this transform.
  void RotateZAfter(double degrees);

  // True when every entry is finite.
  bool IsFinite() const;

 private:
  TransformMatrix matrix_;
};

}  // namespace VWFC::Math
