/*
 * Cleans up 8-bit disparity maps in place, using a guide picture, the previous map and detected
 * faces. In the gap filling and the refinement with faces, a value at or above `invalid` means no
 * measurement. That refinement trims the histogram, fills short gaps along columns and then rows,
 * gives the mean to what remains, runs a confidence-weighted solve and inverts the values. The
 * first three pixels of a map can carry a small header, which it copies over from the previous map
 * so that the focus state and its counter carry on.
 */
#include "stereo/facilities/map_cleanup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/numeric.h"
#include "stereo/facilities/zoom_sampling.h"
#include "stereo/imaging/levels.h"
#include "stereo/imaging/median.h"
#include "stereo/refine/bilateral_solve.h"
#include "stereo/refine/domain_transform.h"

namespace nimbrel::stereo {
namespace {

constexpr float kValidConfidence = 0.999f, kInvalidConfidence = 0.001f;
constexpr int kLongestShortRun = 50;
constexpr int kEdgeSearch = 10;  // Pixels searched at each edge for a valid value.
constexpr int kEdgeSpread = 50;  // Pixels beyond the last valid one that take its value.
constexpr int kMedianWindow = 3;

// The lowest level such that more than `cut` pixels lie above it, plus one; `none` when the whole
// map does not exceed `cut`.
int NearestLevel(const Histogram& histogram, int64_t cut, int none) {
  // Scans down from 255 and stops once the pixels counted so far exceed `cut`: with 5 pixels at
  // 200, 20 at 180 and a cut of 10 the answer is 180. Pixels at level 0 are added last and not
  // tested, so an all-zero map gives `none`.
  int64_t above = histogram[255];
  for (int k = 254; k >= 0; --k) {
    if (above > cut) return k + 1;
    above += histogram[k];
  }
  return none;
}

void SetFrame(View8 map, uint8_t value) {
  // The map needs at least one row and one column.
  std::ranges::fill(map.row(0), value);
  std::ranges::fill(map.row(map.height - 1), value);
  for (int y = 0; y < map.height; ++y) map.at(0, y) = map.at(map.width - 1, y) = value;
}

// One column or row of the map and its scratch planes, by index along it.
struct Line {
  // These are views, so writing through value() or distanceAt() changes the underlying planes even
  // though the line is const.
  View8 map, mask, distance;
  int fixed;  // The column or row.
  bool column;

  int length() const { return column ? map.height : map.width; }
  uint8_t& value(int i) const { return column ? map.at(fixed, i) : map.at(i, fixed); }
  uint8_t maskAt(int i) const { return column ? mask.at(fixed, i) : mask.at(i, fixed); }
  uint8_t& distanceAt(int i) const {
    return column ? distance.at(fixed, i) : distance.at(i, fixed);
  }
};

// Calls `fill`(start, end) for each gap of 1 to 50 masked pixels that has a valid pixel on either
// side: [start, end) is the gap.
template <typename Fill>
void ForShortRuns(const Line& line, int invalid, Fill fill) {
  // Gaps are found in the mask, not in the values, so what `fill` writes to the map cannot change
  // which gaps follow. A mask of 0 and 255 works for any `invalid` from 1 to 255.
  const int length = line.length();
  for (int i = 0; i < length;) {
    if (line.maskAt(i) < invalid) {
      ++i;
      continue;
    }
    const int start = i;
    while (i < length && line.maskAt(i) >= invalid) ++i;
    // A gap that touches an end of the line lacks a neighbour on that side and is left to
    // FillEnds.
    if (start >= 1 && i < length && i - start <= kLongestShortRun) fill(start, i);
  }
}

// Gives the first valid value within kEdgeSearch of each end to the pixels beyond it.
void FillEnds(const Line& line, int invalid) {
  // Reads the values, not the mask, so pixels filled a moment ago count as valid. A line starting
  // 255, 255, 255, 40 gets 40 in its first three pixels; with no valid value in reach an end stays
  // as it is.
  const int length = line.length();
  if (line.value(0) >= invalid) {
    for (int k = 1; k < std::min(kEdgeSearch, length); ++k) {
      if (line.value(k) < invalid) {
        for (int i = 0; i < k; ++i) line.value(i) = line.value(k);
        break;
      }
    }
  }
  // Searching backwards, the first hit is the last valid value of the line, and at most nine
  // pixels lie beyond it.
  for (int k = length - 1; k >= std::max(length - kEdgeSearch, 0); --k) {
    if (line.value(k) < invalid) {
      for (int i = k + 1; i <= std::min(k + kEdgeSpread, length - 1); ++i) {
        line.value(i) = line.value(k);
      }
      break;
    }
  }
}

// The value of the face direction table for codes 1 to 12: where the crown points, in columns and
// rows.
struct Direction {
  float dx, dy;
};
constexpr std::array<Direction, 13> kFaceDirections = {{{0, 0},
                                                        {0, -1},
                                                        {-1, 0},
                                                        {1, 0},
                                                        {0, 1},
                                                        {-0.5f, -0.867f},
                                                        {-0.867f, -0.5f},
                                                        {-0.867f, 0.5f},
                                                        {-0.5f, 0.867f},
                                                        {0.5f, 0.867f},
                                                        {0.867f, 0.5f},
                                                        {0.867f, -0.5f},
                                                        {0.5f, -0.867f}}};

// Codes whose face is measured by its height.
bool MeasuredUpright(int code) { return image::IsOneOf(uint32_t(code), {1, 4, 5, 8, 9, 12}); }

// The 64-bit arithmetic lets a centre saturated at the limits of int take the radius without
// overflow. The right and bottom bounds are exclusive, so a radius of 0 paints nothing.
void PaintDisc(View8 map, int64_t cx, int64_t cy, int64_t r, uint8_t value) {
  const int64_t left = std::max<int64_t>(cx - r, 0), right = std::min<int64_t>(cx + r, map.width);
  const int64_t top = std::max<int64_t>(cy - r, 0), bottom = std::min<int64_t>(cy + r, map.height);
  for (int64_t y = top; y < bottom; ++y) {
    for (int64_t x = left; x < right; ++x) {
      const double dx = double(x - cx), dy = double(y - cy);
      if (std::sqrt(dx * dx + dy * dy) <= double(r)) map.at(int(x), int(y)) = value;
    }
  }
}

// Paints each face with the mean depth of its box and of a walk from its centre away from its
// crown.
void PaintFaces(View8 map, const FaceList& faces) {
  const Rect inside = Rect::Of(map.size());
  // Carried from one face to the next: a code outside 1 to 12 reuses the direction of the face
  // before it, and has none if no earlier face set one.
  Direction step{0, 0};
  for (const Face& face : faces) {
    if (face.code >= 1 && face.code <= 12) step = kFaceDirections[face.code];
    const Rect& box = face.box;
    const int64_t extent =
        MeasuredUpright(face.code) ? int64_t{box.bottom} - box.top : int64_t{box.right} - box.left;
    // A measured extent of 80 pixels gives q = 20 and, further down, a disc radius of 38.
    const int64_t q = std::abs(extent) >> 2;
    int64_t sum = 0, count = 0;
    const Rect clipped = {std::max(box.left, 0), std::max(box.top, 0),
                          std::min(box.right, map.width), std::min(box.bottom, map.height)};
    // Reads the map as painted so far, so the disc of an earlier face enters the mean of a later
    // one that overlaps it.
    for (int y = clipped.top; y < clipped.bottom; ++y) {
      for (int x = clipped.left; x < clipped.right; ++x) sum += map.at(x, y), ++count;
    }
    // The mean of two ints fits in one.
    const int cx = static_cast<int>((int64_t{box.left} + box.right) >> 1);
    const int cy = static_cast<int>((int64_t{box.top} + box.bottom) >> 1);
    const int64_t r = 2 * q > 2 ? 2 * q - 2 : 2 * q;
    // The steps grow by one each time, and the first two samples fall on the centre.
    int px = cx, py = cy;
    // With the crown pointing up, the samples lie 0, 0, 1, 3, 6 and 10 rows below the centre, and
    // so on. Points off the map are skipped, not clamped to its edge.
    for (int64_t t = 0; t <= q + 9; ++t) {
      if (inside.Contains(Point{px, py})) sum += map.at(px, py), ++count;
      px = Saturate<int>(static_cast<float>(px) - step.dx * static_cast<float>(t));
      py = Saturate<int>(static_cast<float>(py) - step.dy * static_cast<float>(t));
    }
    // The count is 0 when the box and the walk both miss the map.
    const auto fill = static_cast<uint8_t>(count == 0 ? 0 : sum / count);
    PaintDisc(map, cx, cy, r, fill);
    // The second disc lies about 8 pixels towards the crown and lengthens the painted area that
    // way; without a direction it repeats the first.
    PaintDisc(map, Saturate<int>(static_cast<float>(cx) + 8 * step.dx),
              Saturate<int>(static_cast<float>(cy) + 8 * step.dy), r, fill);
  }
}

// Sets the rare levels at both ends of the valid values (those below `invalid`) to 255, and the
// map's border pixels to the lowest level kept. `mean` receives the mean of the valid values.
// False when no value is valid.
bool TrimHistogram(View8 map, int invalid, int& mean) {
  // A level holding this many pixels ends the trim at either end.
  constexpr int64_t kFullLow = 501, kFullHigh = 121;
  // Or once this many pixels have been trimmed there.
  constexpr int64_t kMostLow = 600, kMostHigh = 160;
  Histogram histogram{};
  int64_t sum = 0, count = 0;
  for (int y = 0; y < map.height; ++y) {
    for (uint8_t v : map.row(y)) {
      if (v < invalid) ++histogram[v], sum += v, ++count;
    }
  }
  if (count == 0) return false;
  mean = static_cast<int>(sum / count);

  int low = 0;
  if (mean != 0) {
    int64_t trimmed = 0;
    // With 100 pixels at level 3, 700 at level 10 and a mean well above, the walk stops at 10 with
    // `low` = 9, and the 100 pixels are dropped. If neither limit is met on the way to the mean,
    // `low` becomes the mean.
    for (int k = 0;; ++k) {
      if (k >= 1 && histogram[k] >= kFullLow) {
        low = k - 1;
        break;
      }
      trimmed += histogram[k];
      if (trimmed > kMostLow || k + 1 >= mean) {
        low = trimmed > kMostLow ? k : mean;
        break;
      }
    }
  }
  int high = invalid;
  int64_t trimmed = 0;
  // histogram[invalid] is 0, as just valid values were counted, so the first round trims nothing;
  // `invalid` must not exceed 255 for this index. If the walk down reaches the mean without
  // meeting a limit, `high` stays at `invalid` and this end keeps its values.
  for (int level = invalid;; --level) {
    if (level < invalid && histogram[level] >= kFullHigh) {
      high = level + 1;
      break;
    }
    trimmed += histogram[level];
    if (trimmed > kMostHigh || level <= mean) {
      high = trimmed > kMostHigh ? level : invalid;
      break;
    }
  }
  for (int y = 0; y < map.height; ++y) {
    for (uint8_t& v : map.row(y)) {
      if (v < low || v >= high) v = 255;
    }
  }
  // `low` is at most the mean and so below `invalid`: the frame now counts as valid, and gaps that
  // reached the border have an end to measure from.
  SetFrame(map, static_cast<uint8_t>(low));
  return true;
}

}  // namespace

FocusHeader FocusHeader_Read(ConstView8 map) {
  if (map.size().area() < 3) return {};
  // The header runs in row order, so in a map 2 pixels wide its third byte lies at column 0 of row
  // 1.
  const auto byte = [&](int i) { return map.at(i % map.width, i / map.width); };
  return {byte(0), byte(1), byte(2)};
}

void FocusHeader_Write(View8 map, FocusHeader header) {
  if (map.size().area() < 3) return;
  const uint8_t bytes[3] = {header.marker, header.state, header.count};
  for (int i = 0; i < 3; ++i) map.at(i % map.width, i / map.width) = bytes[i];
}

void Disparity_BlendPrevious7x7(View8 disparity, ConstView8 currentGray,
                                ConstView8 previousDisparity, ConstView8 previousGray) {
  constexpr int kReach = 3;
  constexpr float kGraySoftening = 15, kPreviousShare = 0.19999999f, kCurrentShare = 0.8f;
  for (int y = 0; y < disparity.height; ++y) {
    for (int x = 0; x < disparity.width; ++x) {
      const int gray = currentGray.at(x, y);
      float weighted = 0, total = 0;
      for (int v = std::max(y - kReach, 0); v <= std::min(y + kReach, disparity.height - 1); ++v) {
        for (int u = std::max(x - kReach, 0); u <= std::min(x + kReach, disparity.width - 1); ++u) {
          // Equal grays weigh 1/15, a difference of 15 halves that to 1/30. The softening keeps
          // the divisor above 0, and since the window holds at least the pixel itself, `total` is
          // above 0 too.
          const float w =
              1 / (static_cast<float>(std::abs(gray - previousGray.at(u, v))) + kGraySoftening);
          weighted += previousDisparity.at(u, v) * w;
          total += w;
        }
      }
      // A previous average of 100 and a current 50 give 20 + 40 = 60. Just this one pixel of
      // `disparity` is read, so working in place is sound as long as `previousDisparity` is a
      // separate buffer.
      disparity.at(x, y) = static_cast<uint8_t>(kPreviousShare * weighted / total +
                                                kCurrentShare * disparity.at(x, y) + 0.5f);
    }
  }
}

// On success the map holds complements, not disparities: an input of 55 enters the solve as 200.
// `disparity` is written in the last loop alone, so an error status from an earlier step leaves it
// unchanged.
Status Disparity_RefineHalfScale(View8 disparity, const ImageRecord& image) noexcept {
  if (disparity.width < 2 || disparity.height < 2) return Status::kInvalidArgument;
  return CatchAll([&] {
    const Size half = {disparity.width / 2, disparity.height / 2};
    Plane<Triple8> guide(half);
    const Status sampled =
        Image_SampleZoom2x2(image, image::RecordOf(TD_COLOR_FMT_BGR24, guide.view()),
                            static_cast<float>(image.width) / static_cast<float>(half.width),
                            static_cast<float>(image.height) / static_cast<float>(half.height));
    if (sampled != Status::kOk) return sampled;

    Plane8 nearness(half);
    Plane<float> confidence(half);
    // Wide pictures keep less of the far range.
    const float aspect = static_cast<float>(std::max(image.width, image.height)) /
                         static_cast<float>(std::min(image.width, image.height));
    // A 1920 x 1080 picture has an aspect of 1.78 and takes 160; 640 x 480 has 1.33 and takes 200.
    const int threshold = aspect > 1.5f ? 160 : 200;
    constexpr uint8_t kFarFill = 205;
    for (int y = 0; y < half.height; ++y) {
      for (int x = 0; x < half.width; ++x) {
        const int d = disparity.at(2 * x, 2 * y);
        const bool valid = d < threshold;
        confidence.at(x, y) = valid ? kValidConfidence : kInvalidConfidence;
        nearness.at(x, y) = static_cast<uint8_t>(valid ? 255 - d : kFarFill);
      }
    }
    BilateralGrid_Solve(guide.view(), nearness, confidence.view());
    Median_FilterInPlace(nearness, kMedianWindow);
    DisparitySmooth(nearness, {1, 60.0f, 5.0f});

    for (int y = 0; y < disparity.height; ++y) {
      for (int x = 0; x < disparity.width; ++x) {
        // Odd sizes need the clamp: a width of 7 has a half of 3, and x = 6 would read column 3,
        // one past the end.
        disparity.at(x, y) =
            nearness.at(std::min(x / 2, half.width - 1), std::min(y / 2, half.height - 1));
      }
    }
    return Status::kOk;
  });
}

void Disparity_FillShortRuns(View8 disparity, View8 mask, View8 distance, int invalid) {
  const auto column = [&](int x) { return Line{disparity, mask, distance, x, true}; };
  const auto row = [&](int y) { return Line{disparity, mask, distance, y, false}; };

  // How far along its column each gap pixel lies from the end that fills it.
  Fill(distance, 0);
  // Has to run before the frame and the mask change below, since it measures the gaps of the
  // caller's mask. A gap is at most 50 long, so the distance fits in a byte; pixels outside such
  // gaps keep 0.
  for (int x = 0; x < disparity.width; ++x) {
    const Line line = column(x);
    ForShortRuns(line, invalid, [&](int start, int end) {
      const int reference = line.value(start - 1) >= line.value(end) ? start - 1 : end;
      for (int p = start; p < end; ++p) line.distanceAt(p) = uint8_t(std::abs(p - reference));
    });
  }

  // Discards the frame so that border pixels are filled from further inside, and the mask is
  // rebuilt to match.
  SetFrame(disparity, 255);
  for (int y = 0; y < disparity.height; ++y) {
    std::ranges::transform(disparity.row(y), mask.rowData(y),
                           [invalid](uint8_t v) -> uint8_t { return v >= invalid ? 255 : 0; });
  }

  // The mask is not refreshed after this pass, so the row pass below visits the pixels filled here
  // a second time.
  for (int x = 0; x < disparity.width; ++x) {
    const Line line = column(x);
    ForShortRuns(line, invalid, [&](int start, int end) {
      const uint8_t fill = std::max(line.value(end), line.value(start - 1));
      for (int p = start; p < end; ++p) line.value(p) = fill;
    });
    FillEnds(line, invalid);
  }
  for (int y = 0; y < disparity.height; ++y) {
    const Line line = row(y);
    ForShortRuns(line, invalid, [&](int start, int end) {
      const uint8_t a = line.value(end), b = line.value(start - 1);
      const uint8_t fill = std::max(a, b);
      const int reference = b >= a ? start - 1 : end;
      for (int p = start; p < end; ++p) {
        uint8_t& v = line.value(p);
        // A pixel the columns left empty takes the row's value. One already filled changes only if
        // the row's reference end is nearer than the column's was, and never to a smaller value:
        // at distances 6 and 2, a 40 with a fill of 70 becomes 70.
        if (v >= invalid) {
          v = fill;
        } else if (line.distanceAt(p) > std::abs(p - reference)) {
          v = std::max(v, fill);
        }
      }
    });
    FillEnds(line, invalid);
  }
}

bool Disparity_RefineWithFaces(ConstView8 previous, ConstView<Triple8> guide, View8 map,
                               int invalid, const FaceList* faces, MemoryContext context) noexcept {
  if (guide.empty() || map.size() != guide.size() || invalid < 1 || invalid > 255) return false;
  // Held aside during the work, which overwrites the first three pixels, and written back at the
  // end even when the refinement did not succeed.
  const FocusHeader header = previous.empty() ? FocusHeader{} : FocusHeader_Read(previous);
  const Size size = guide.size();
  bool refined = false;
  const Status status = CatchAll([&] {
    Plane<float> confidence(size, context);
    Plane8 mask(size, context), distance(size, context);
    int mean = 0;
    // Without a valid value the map becomes uniformly `invalid` and the function returns false,
    // although the status is kOk.
    if (!TrimHistogram(map, invalid, mean)) {
      Fill(map, static_cast<uint8_t>(invalid));
      return Status::kOk;
    }
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        // Taken before the gaps are filled, so a filled pixel goes into the solve with the low
        // confidence of a guess.
        const bool valid = map.at(x, y) < invalid;
        confidence.at(x, y) = valid ? kValidConfidence : kInvalidConfidence;
        mask.at(x, y) = valid ? 0 : 255;
      }
    }
    Disparity_FillShortRuns(map, mask, distance, invalid);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        if (map.at(x, y) < invalid) continue;
        map.at(x, y) = static_cast<uint8_t>(mean);
        // Needed for frame pixels: they were valid when the confidence was set, but the filling
        // cleared them and may not have reached them again.
        confidence.at(x, y) = kInvalidConfidence;
      }
    }
    BilateralGrid_Solve(guide, map, confidence.view(), context);
    Median_FilterInPlace(map, kMedianWindow, context);
    DisparitySmooth(map, {2, 60.0f, 5.0f}, context);

    // For 640 x 480 the cut is 9600 pixels. Values at the level found or above it become 0 and
    // smaller ones turn large: with a level of 180, 30 becomes 150.
    const int nearest = NearestLevel(HistogramOf(map), size.area() / 32, 0);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        uint8_t& v = map.at(x, y);
        v = static_cast<uint8_t>(std::max(0, nearest - v));
        // A `previous` that is not empty must cover the whole map. A new 100 and a previous 200
        // give 160.
        if (!previous.empty()) v = static_cast<uint8_t>(0.4f * v + 0.6f * previous.at(x, y));
      }
    }
    // Comes after the blend, so the previous map does not dilute the painted depth.
    if (faces != nullptr) PaintFaces(map, *faces);
    refined = true;
    return Status::kOk;
  });
  (void)status;  // Only lack of memory can fail, and it leaves the map as it is.
  FocusHeader_Write(map, header);
  return refined;
}

int Disparity_FocusStateUpdate(View8 map, int x, int y) {
  constexpr int kNeighbour = 2, kSwitchAfter = 10;
  // A point off the map returns 0 and leaves the header and its count as they were.
  if (map.size().area() < 3 || !Rect::Of(map.size()).Contains(Point{x, y})) return 0;
  int sum = map.at(x, y), count = 1;
  for (const Point offset :
       {Point{kNeighbour, 0}, Point{-kNeighbour, 0}, Point{0, -kNeighbour}, Point{0, kNeighbour}}) {
    const Point p = {x + offset.x, y + offset.y};
    if (Rect::Of(map.size()).Contains(p)) sum += map.at(p.x, p.y), ++count;
  }
  const int mean = static_cast<uint8_t>(sum / count);
  const int nearest = NearestLevel(HistogramOf(map), map.size().area() / 50, 255);
  // The mean has to lie at least 2 below the level: with a level of 180, a mean of 178 gives 1 and
  // 179 gives 0.
  const uint8_t away = nearest - mean > 1 ? 1 : 0;

  // A fresh header takes the answer at once, a disagreeing one on the tenth call in a row.
  FocusHeader header = FocusHeader_Read(map);
  const bool fresh = header.marker != FocusHeader::kMarker;
  // One agreeing call clears the count, so nine disagreements followed by an agreement start again
  // from nothing.
  if (!fresh && header.state == away) {
    header.count = 0;
  } else if (fresh || ++header.count >= kSwitchAfter) {
    header = {FocusHeader::kMarker, away, 0};
  }
  // Written on each call that gets this far, because the count between calls lives in the map
  // itself.
  FocusHeader_Write(map, header);
  return header.state;
}

}  // namespace nimbrel::stereo
