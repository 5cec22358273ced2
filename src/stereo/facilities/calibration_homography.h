// Rectifying homographies straight from the factory calibration, for callers that trust it more
// than the pictures.
#pragma once

#include "geometry/calibration.h"
#include "geometry/mat3.h"
#include "stereo/rectify/rotation_model.h"

namespace nimbrel::stereo {

// The rotation by -|r| about r: the transpose of the usual Rodrigues matrix.
geometry::Mat3d RotationVector_ToMatrix(const geometry::Vec3<float>& r);

// Homographies that take both cameras onto a common plane whose x axis runs along the baseline,
// seen by a camera of focal lengths (sA, sB) centred on a w x h picture. A missing calibration, or
// a baseline without an x or y component, gives identities.
HomographyPair Homography_FromCalibration(const geometry::CalibrationBlock* calibration, int w,
                                          int h, float sA, float sB);

}  // namespace nimbrel::stereo
