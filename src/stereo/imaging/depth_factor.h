#pragma once

namespace nimbrel::stereo {

// The factor by which both axes are reduced for the depth search: 2 for code 1, 3 for code 2, and 1
// for any other.
constexpr int DepthFactor_FromCode(int code) { return code == 1 || code == 2 ? code + 1 : 1; }

}  // namespace nimbrel::stereo
