// Samples as the library reads them: a thread's integrals, block means and contrast factors for
// the scan's windows (family B) and for the verification's patches (family A).
#pragma once

#include <array>
#include <cstring>
#include <span>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "common.h"

namespace nimbrel::face::train {

// Parallel arrays: sample i owns kStack bytes from i * kStack in stacks and factors[i], so both
// must grow together.
struct PixelSamples {
  std::vector<uint8_t> stacks;  // kStack bytes each.
  std::vector<uint32_t> factors;
  size_t size() const { return factors.size(); }
  const uint8_t* stack(size_t i) const { return stacks.data() + i * kStack; }
  // `more` must be a different object, because inserting a vector's own range into itself is
  // undefined.
  void Append(const PixelSamples& more, size_t i) {
    stacks.insert(stacks.end(), more.stack(i), more.stack(i) + kStack);
    factors.push_back(more.factors[i]);
  }
};

std::vector<uint8_t> NormaliserTable();

// What one thread needs to turn windows into samples and to test them, through the library's
// integrals, block means, contrast factors and stage sums.
class PixelWorker {
 public:
  // The layout images must exist before Load runs, since Load hands them to Prepare. They cover
  // dummy_ with planes kPlane apart, the spacing Sample gives a real stack.
  PixelWorker() {
    for (int l = 0; l < kFacePixelLevels; ++l) {
      layout_[l] =
          FaceImage_Over(dummy_.data() + l * kPlane, kWindow, kWindow, kFaceDepthU8, kWindow);
    }
    normaliser_ = Load(normaliserTable_);
  }

  // A cascade for samples (`forScan` false) or for the worker's scanned level.
  FacePixelCascadePtr Load(std::span<const uint8_t> table, bool forScan = false) {
    FacePixelCascadePtr cascade = FacePixelCascade_Load(kDefaultHeap, nullptr, table, kScales);
    if (!cascade) throw std::runtime_error("a table of the trainer does not load");
    if (forScan) {
      // EnsureScan comes first because it sets up the scan images passed to Prepare. A cascade
      // stays tied to this worker's images, so the worker must outlive it and stay in place.
      EnsureScan();
      FacePixelCascade_Prepare(*cascade, &scanSum16_, &scanSq_, &scanSum16_, ScanLevels());
    } else {
      FacePixelCascade_Prepare(*cascade, &sum16Image_, &sqImage_, &sum16Image_,
                               {&layout_[0], &layout_[1], &layout_[2], &layout_[3]});
    }
    FacePixelCascade_SetScale(*cascade, 1.0);
    return cascade;
  }

  // The sample of a 20 x 20 window: level image, block means and contrast factor.
  void Sample(const uint8_t* window, int pitch, uint8_t* stack, uint32_t* factor) {
    for (int y = 0; y < kWindow; ++y) std::memcpy(stack + y * kWindow, window + y * pitch, kWindow);
    // Clears the planes after the first, so bytes that BlockMean might leave alone cannot carry
    // over from the buffer's earlier use.
    std::memset(stack + kPlane, 0, kStack - kPlane);
    // The integrals go into the buffers behind sum16Image_ and sqImage_. BlockMean and normaliser_
    // read those images, so this step has to precede both.
    FaceIntegral_Build16(stack, kWindow, sum16_.data(), kColumns * 2, sq_.data(), kColumns * 4,
                         kWindow, kWindow);
    for (int k = 1; k < kFacePixelLevels; ++k) {
      FaceImage dst = FaceImage_Over(stack + k * kPlane, kWindow, kWindow, kFaceDepthU8, kWindow);
      FaceLevel_BlockMean(&dst, &sum16Image_, kWindow, kWindow, k, 0, 0);
    }
    // Position 0 is the only window in a 20 x 20 image. Normalise writes its result into the
    // entry; a factor of 0 is handed on here, whereas Scan drops such windows.
    FacePosition entry{0, 0};
    FacePixelCascade_Normalise(*normaliser_, kScales - 1, &entry, 1);
    *factor = entry.factor;
  }

  // Whether every stage of `cascade` (loaded for samples) passes the sample.
  bool Passes(FacePixelCascade& cascade, const uint8_t* stack, uint32_t factor) {
    // Redirects level 0 of the cascade to the caller's stack, which avoids a new Prepare for each
    // sample. The redirection remains after the call, so a cascade loaded for the scan must not be
    // passed here.
    probe_ = layout_[0];
    probe_.data = const_cast<uint8_t*>(stack);
    cascade.levels[0] = &probe_;
    uint32_t score = 0;
    return FacePixelCascade_TestWindow(cascade, {0, factor}, 1, &score, 0) == 1;
  }

  // Scans `level` (at most 511 x 512) with `cascade` (loaded for the scan) in orientation o;
  // calls hit(x, y) for every window that passes. Returns the windows tested.
  template <typename Hit>
  int64_t Scan(const cv::Mat& level, FacePixelCascade& cascade, int o, Hit&& hit) {
    // A larger level is cropped to its top left part, not shrunk. Rows are copied as one byte per
    // pixel, so the level must be 8-bit with a single channel.
    const int width = std::min(level.cols, kMaxLevel), height = std::min(level.rows, kMaxLevel);
    if (width < kWindow || height < kWindow) return 0;
    // The scan buffers exist only once this worker has loaded a cascade with `forScan` true.
    // Columns past width may keep bytes of an earlier level, but no window below extends into
    // them.
    for (int y = 0; y < height; ++y) {
      std::memcpy(scanStack_.data() + y * kColumns, level.ptr(y), width);
    }
    FaceIntegral_Build16(scanStack_.data(), kColumns, scanSumData_.data(), kColumns * 2,
                         scanSqData_.data(), kColumns * 4, width, height);
    for (int k = 1; k < kFacePixelLevels; ++k) {
      FaceLevel_BlockMean(&scanLevels_[k], &scanSum16_, width, height, k, 0, 0);
    }
    entries_.clear();
    // Lists every window at a step of one pixel, row by row. A 22 x 21 level gives 3 x 2 = 6
    // entries.
    for (int y = 0; y + kWindow <= height; ++y) {
      for (int x = 0; x + kWindow <= width; ++x) {
        entries_.push_back({static_cast<uint32_t>(x + kColumns * y), 0});
      }
    }
    // One call fills the factors of the whole batch, using the scan integrals the cascade was
    // prepared with.
    FacePixelCascade_Normalise(cascade, kScales - 1, entries_.data(),
                               static_cast<int32_t>(entries_.size()));
    int64_t tested = 0;
    for (const FacePosition& entry : entries_) {
      // Flat windows are also left out of the returned count.
      if (entry.factor == 0) continue;  // The scan skips flat windows.
      ++tested;
      uint32_t score = 0;
      if (FacePixelCascade_TestWindow(cascade, entry, o, &score, 0) == 1) {
        // Undoes x + kColumns * y: position 5 + 3 * kColumns gives hit(5, 3). The callback must
        // not start another Scan on this worker, as that would clear entries_ during this loop.
        hit(static_cast<int>(entry.position % kColumns),
            static_cast<int>(entry.position / kColumns));
      }
    }
    return tested;
  }
  // Points into the copy of the last scanned level, with rows kColumns apart; the next Scan
  // overwrites it.
  const uint8_t* scanPixel(int x, int y) const { return scanStack_.data() + x + y * kColumns; }

 private:
  void EnsureScan() {
    // Allocates once. Later calls must not reallocate, because the images and the cascades already
    // prepared on them refer to these buffers.
    if (!scanStack_.empty()) return;
    scanStack_.assign(size_t{kFacePixelLevels} * kColumns * kColumns, 0);
    scanSumData_.assign(size_t{kColumns} * (kColumns + 3), 0);
    scanSqData_.assign(size_t{kColumns} * (kColumns + 3) * 2, 0);
    for (int l = 0; l < kFacePixelLevels; ++l) {
      scanLevels_[l] = FaceImage_Over(scanStack_.data() + size_t(l) * kColumns * kColumns, kColumns,
                                      kColumns, kFaceDepthU8, kColumns);
    }
    scanSum16_ =
        FaceImage_Over(scanSumData_.data(), kColumns, kColumns + 3, kFaceDepthS16, kColumns * 2);
    scanSq_ =
        FaceImage_Over(scanSqData_.data(), kColumns, kColumns + 3, kFaceDepthS32, kColumns * 4);
  }
  std::array<const FaceImage*, kFacePixelLevels> ScanLevels() const {
    return {&scanLevels_[0], &scanLevels_[1], &scanLevels_[2], &scanLevels_[3]};
  }

  std::vector<uint8_t> normaliserTable_ = NormaliserTable();
  std::vector<uint8_t> dummy_ = std::vector<uint8_t>(kStack);
  std::array<FaceImage, kFacePixelLevels> layout_;
  FaceImage probe_;
  std::vector<uint16_t> sum16_ = std::vector<uint16_t>(kColumns * (kWindow + 3));
  std::vector<uint32_t> sq_ = std::vector<uint32_t>(kColumns * (kWindow + 3) * 2);
  // Takes the address of the sum16_ buffer, so sum16_ must be declared earlier and never be
  // resized. The same holds for sqImage_ and sq_.
  FaceImage sum16Image_ =
      FaceImage_Over(sum16_.data(), kColumns, kWindow + 3, kFaceDepthS16, kColumns * 2);
  FaceImage sqImage_ =
      FaceImage_Over(sq_.data(), kColumns, kWindow + 3, kFaceDepthS32, kColumns * 4);
  FacePixelCascadePtr normaliser_;

  std::vector<uint8_t> scanStack_;
  std::vector<uint16_t> scanSumData_;
  std::vector<uint32_t> scanSqData_;
  std::array<FaceImage, kFacePixelLevels> scanLevels_;
  FaceImage scanSum16_, scanSq_;
  std::vector<FacePosition> entries_;
};

// RectPasses reads the corner and scale but not the factor.
struct RectSample {
  uint8_t x = 0, y = 0, scale = 0;  // Window corner in the patch, scale index.
  uint32_t factor = 0;
};

// Entry i of windows belongs to patch i. Append copies the patch with each window, so two windows
// of one patch store it twice.
struct RectSamples {
  std::vector<uint8_t> patches;  // kPatchBytes each.
  std::vector<RectSample> windows;
  size_t size() const { return windows.size(); }
  const uint8_t* patch(size_t i) const { return patches.data() + i * kPatchBytes; }
  void Append(const RectSamples& more, size_t i) {
    patches.insert(patches.end(), more.patch(i), more.patch(i) + kPatchBytes);
    windows.push_back(more.windows[i]);
  }
};

// Holds the integrals of one patch at a time. Cascades from Load are bound to these images, so one
// loaded cascade can test many patches, each after its own Take.
class RectWorker {
 public:
  FaceRectCascadePtr Load(std::span<const uint8_t> table) {
    FaceRectCascadePtr cascade = FaceRectCascade_Load(kDefaultHeap, nullptr, table, kScales);
    if (!cascade) throw std::runtime_error("a table of the trainer does not load");
    // Take refreshes the first two images; nothing in this class writes to sum16Image_.
    FaceRectCascade_Prepare(*cascade, &sumImage_, &sqImage_, &sum16Image_);
    return cascade;
  }
  void Take(const uint8_t* patch) {
    // Copying keeps patchImage_ on a fixed buffer and lets the caller release the patch
    // afterwards.
    std::memcpy(pixels_.data(), patch, kPatchBytes);
    FaceIntegral_Build32(&patchImage_, &sumImage_, &sqImage_);
  }
  // Points to an integral cell, not a pixel. Rows are kPatchSide + 1 cells apart, and the contents
  // last until the next Take.
  const uint32_t* window(int x, int y) const { return sum_.data() + x + y * (kPatchSide + 1); }

 private:
  std::vector<uint8_t> pixels_ = std::vector<uint8_t>(kPatchBytes);
  std::vector<uint32_t> sum_ = std::vector<uint32_t>((kPatchSide + 1) * (kPatchSide + 1));
  std::vector<uint32_t> sq_ = std::vector<uint32_t>(kColumns * (kPatchSide + 1));
  std::vector<uint16_t> sum16_ = std::vector<uint16_t>(kColumns * 4);
  FaceImage patchImage_ =
      FaceImage_Over(pixels_.data(), kPatchSide, kPatchSide, kFaceDepthU8, kPatchSide);
  FaceImage sumImage_ = FaceImage_Over(sum_.data(), kPatchSide + 1, kPatchSide + 1, kFaceDepthS32,
                                       (kPatchSide + 1) * 4);
  FaceImage sqImage_ =
      FaceImage_Over(sq_.data(), kColumns, kPatchSide + 1, kFaceDepthS32, kColumns * 4);
  FaceImage sum16Image_ = FaceImage_Over(sum16_.data(), kColumns, 4, kFaceDepthS16, kColumns * 2);
};

// The cascade must come from this worker's Load, or it would read other integrals than those Take
// fills. Each call rebuilds the integrals, even for a repeated patch, and leaves the cascade at
// the window's scale.
bool RectPasses(FaceRectCascade& cascade, RectWorker& worker, const uint8_t* patch,
                const RectSample& w);

}  // namespace nimbrel::face::train
