/*
 * Moves face boxes and orientation codes along with their picture; a rotation is built from
 * quarter turns, each of which transposes the size for the next.
 */
#include "disparity/prepare/faces.h"

#include "base/numeric.h"

namespace nimbrel::disparity {
namespace {

int32_t QuarterTurned(int32_t code) {
  switch (code) {
    case kCrownUp:
      return kCrownRight;
    case kCrownRight:
      return kCrownDown;
    case kCrownDown:
      return kCrownLeft;
    case kCrownLeft:
      return kCrownUp;
    default:
      return code;
  }
}

}  // namespace

void FaceList_Scale(FaceList& faces, float scale) {
  for (Face& face : faces) {
    for (int* edge : {&face.box.left, &face.box.top, &face.box.right, &face.box.bottom}) {
      *edge = Saturate<int>(static_cast<float>(*edge) * scale + 0.5f);
    }
  }
}

void FaceList_Rotate(FaceList& faces, Size size, int degree) {
  if (degree != 90 && degree != 180 && degree != 270) return;
  for (; degree > 0; degree -= 90, size = size.transposed()) {
    for (Face& face : faces) {
      // Copied, because face is overwritten from it. In a 100 x 60 picture the box 10, 5, 30, 20
      // becomes 40, 10, 55, 30.
      const Rect box = face.box;
      face = {QuarterTurned(face.code),
              {size.height - box.bottom, box.left, size.height - box.top, box.right}};
    }
  }
}

}  // namespace nimbrel::disparity
