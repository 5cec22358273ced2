// The depth-from-stereo (DFS) service of a phone's vision processor, as far as the library uses it.
// This folder implements it in software; docs/porting.md says what a replacement must do.
#pragma once

#include <cstdint>

extern "C" {

struct CvpSession;
struct CvpDfs;

// The handle of a buffer is the address of its bytes.
using CvpBuffer = uint8_t*;

// Calls that return a number give 0 for success.
inline constexpr int32_t kCvpOk = 0;
inline constexpr int32_t kCvpFailed = 1;
inline constexpr int32_t kCvpNoMemory = 2;  // Only as a pair's status: the service ran short.

// The two image formats. Both begin with a plane of 8-bit luma; DFS takes the first.
inline constexpr uint32_t kCvpFormatGray = 0;
inline constexpr uint32_t kCvpFormatAlternate = 1;

struct CvpImageInfo {
  uint32_t format = kCvpFormatGray;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t planeCount = 1;
  uint32_t stride = 0;  // Bytes.
  uint32_t reserved = 0;
  uint32_t partBytes[2] = {};  // Their sum is the size of the image's buffer.
};

struct CvpImage {
  CvpBuffer buffer = nullptr;
  CvpImageInfo info;
};

// A result d in 0..maxDisparity - 1 means that left(x, y) shows right(x - disparityOffset - d, y).
struct DfsConfig {
  CvpImageInfo left;
  CvpImageInfo right;
  uint32_t maxDisparity = 0;
  int32_t disparityOffset = 0;
  uint8_t occlusionMaskEnable = 0;  // Off: every pixel counts as valid.
  uint8_t medianFilterEnable = 0;
  uint8_t occlusionFillingEnable = 0;  // Invalid pixels take the farther neighbour in their row.
};

// Both outputs are stored in tiles of 4 x 4 pixels, tile after tile and row by row inside a tile.
// The disparity has a byte for each pixel, the mask a bit (lowest first) that is set where the
// disparity is valid.
struct DfsOutputs {
  CvpBuffer disparity = nullptr;
  CvpBuffer mask = nullptr;
};

struct DfsOutputBytes {
  uint32_t disparity = 0;
  uint32_t mask = 0;
};

inline constexpr int kDfsTileSide = 4;

// The place of pixel (x, y) in an output: a byte of the disparity, a bit of the mask.
constexpr int DfsTiledIndex(int x, int y, int width) {
  constexpr int side = kDfsTileSide;
  return y / side * side * width + x / side * side * side + y % side * side + x % side;
}

using CvpSessionCallback = CvpSession* (*)(CvpSession* session, uint32_t* userWord);
using DfsCallback = void (*)(int32_t status, CvpDfs* dfs, const DfsOutputs* outputs,
                             const uint32_t* dfsCookie, const uint32_t* frameCookie);

// Null on failure. Sessions are independent of each other.
CvpSession* cvpCreateSession(CvpSessionCallback callback, uint32_t* userWord);
int32_t cvpStartSession(CvpSession* session);

// Returns when the frame in flight, if any, has been completed.
int32_t cvpStopSession(CvpSession* session);
int32_t cvpDeleteSession(CvpSession* session);

// Fills in the layout of an image of that format and size.
int32_t cvpQueryImageInfo(uint32_t format, uint32_t width, uint32_t height, CvpImageInfo* info);

// Null on failure. `scratch` is the service's to write.
CvpBuffer cvpMemAlloc(CvpSession* session, uint32_t bytes, uint32_t* scratch);
int32_t cvpMemFree(CvpSession* session, CvpBuffer buffer);

// Sets up DFS for two images of one size, a multiple of the tile side, and reports how large the
// outputs are. Null on failure. The meaning of `setting` is the service's own.
CvpDfs* cvpInitDfs(CvpSession* session, const DfsConfig* config, DfsOutputBytes* outputBytes,
                   int32_t setting, DfsCallback callback, const uint32_t* dfsCookie);
int32_t cvpDeInitDfs(CvpDfs* dfs);

// Hands a rectified pair to a started session and returns at once. If it is accepted, a thread of
// the service writes the outputs and then calls back exactly once, with kCvpOk, kCvpNoMemory or
// kCvpFailed; the buffers must live until then. A refused pair is not called back. One pair can be
// in flight at a time.
int32_t cvpDfs_Async(CvpDfs* dfs, const CvpImage* left, const CvpImage* right,
                     uint32_t occlusionMinThreshold, uint32_t occlusionThreshold,
                     const DfsOutputs* outputs, const uint32_t* frameCookie);

// Copies the luma of an image into a buffer of another format or stride.
int32_t cvpImgConvert(const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcStride,
                      uint32_t srcFormat, uint8_t* dst, uint32_t dstStride, uint32_t dstFormat);
}

static_assert(sizeof(CvpImageInfo) == 32 && sizeof(CvpImage) == 40 && sizeof(DfsConfig) == 76);
