/*
 * Scales each stored rectangle to a window scale, turns it to an orientation and writes it as
 * offsets into the patch integral. CanonicalOf scales and snaps the shape upright, so that its
 * parts come out equal in whole pixels; Turned and Clamped then move the finished boxes, and Place
 * joins these steps. FaceRectCascade_Prepare runs Place for each classifier, scale and orientation
 * and stores the result through WriteEntries, so the stages, their geometry and their anchor lists
 * must be set up before it. FaceRect_Boxes goes through the same Place, which keeps the boxes it
 * reports in step with the entries.
 */
#include "face/cascade/rect_geometry.h"

#include <algorithm>

namespace nimbrel::face {
namespace {

constexpr uint32_t kWindow = 20;  // Window side of the shapes FaceRect_Boxes describes.

// Scaling of one window scale.
struct Scaling {
  // The scale in units of 1/1024, cut off rather than rounded: 1.2 gives 1228. A length of 7 then
  // scales to (1228 * 7 + 512) >> 10 = 8.
  int32_t factorQ10;
  int32_t window;  // Scaled window side.
  int32_t operator()(int32_t v) const { return (factorQ10 * v + 512) >> 10; }
  // A quarter of `v` scaled, in one fixed-point step: 2^12 is four times the factor's unit.
  int32_t quarter(int32_t v) const { return (factorQ10 * v + 512) >> 12; }
};

// A third in fixed point: 1365 / 2^12, rounded.
constexpr int32_t Third(int32_t v) { return (v * 1365 + 2048) >> 12; }

// A classifier's rectangles at one scale, before turning. Kinds 1 to 5: the whole and the size
// of a part. Kinds 6 to 11: first and second rectangle (8, 9, 11: the whole and the third or
// quarter; 10: the four-quarter rectangle, the quarter, and where the rest starts in the first).
struct Canonical {
  FaceBox first;
  FaceBox second;
  int32_t partWidth = 0;
  int32_t partHeight = 0;
  int32_t restStart = 0;
};

Canonical CanonicalOf(int kind, const FaceRectGeometry& words, const Scaling& scaled) {
  const FaceRectWord a = words[0], b = words[1], c = words[2];  // In stored order.
  Canonical out;
  switch (kind) {
    case 1: {
      // The scaled width is rounded up to an even number so that both halves are equally wide, and
      // the whole is laid around the scaled seam. At scale 1.2, a whole at x = 4 of width 6 scales
      // to 7, so half = 4; the seam 4 + 3 = 7 scales to 8, and the whole runs from 4 to 12. The
      // left edge may fall before the window: width 14 at x = 0 has its seam at 8 but a half of 9,
      // which gives x = -1.
      const int32_t half = (scaled(a.width) + 1) >> 1;
      out.first = {scaled(a.x + b.width) - half, scaled(a.y), 2 * half, scaled(b.height)};
      out.partWidth = half, out.partHeight = scaled(b.height);
      break;
    }
    case 2: {
      const int32_t half = (scaled(a.height) + 1) >> 1;
      out.first = {scaled(a.x), scaled(a.y + b.height) - half, scaled(b.width), 2 * half};
      out.partWidth = scaled(b.width), out.partHeight = half;
      break;
    }
    case 3: {
      // Three equal thirds replace the scaled width, so the whole can grow or shrink by a pixel: 5
      // gives t = 2 and a whole of 6. The middle third keeps its scaled start, and the whole
      // begins one third before it.
      const int32_t t = Third(scaled(a.width));
      out.first = {scaled(b.x) - t, scaled(b.y), 3 * t, scaled(b.height)};
      out.partWidth = t, out.partHeight = scaled(b.height);
      break;
    }
    case 4: {
      const int32_t t = Third(scaled(a.height));
      out.first = {scaled(b.x), scaled(b.y) - t, scaled(b.width), 3 * t};
      out.partWidth = scaled(b.width), out.partHeight = t;
      break;
    }
    case 5: {
      const int32_t halfW = (scaled(a.width) + 1) >> 1, halfH = (scaled(a.height) + 1) >> 1;
      // The third word's top-left corner is the point where the four quadrants meet; the whole is
      // centred on it.
      out.first = {scaled(c.x) - halfW, scaled(c.y) - halfH, 2 * halfW, 2 * halfH};
      out.partWidth = halfW, out.partHeight = halfH;
      break;
    }
    case 6: {
      // Halving the scaled double can differ from scaling the side itself: a side of 7 at scale
      // 1.2 gives (17 + 1) >> 1 = 9, while scaled(7) is 8.
      const int32_t width = (scaled(2 * a.width) + 1) >> 1,
                    height = (scaled(2 * a.height) + 1) >> 1;
      // Pairs in one column or one row, or with the second half a height lower, have each corner
      // scaled by itself. The remaining pairs are taken to touch at a corner, so both boxes are
      // laid out from that one scaled point; scaling them separately could open a gap or an
      // overlap there.
      if (b.x == a.x || b.y == a.y || b.y - a.y == a.height >> 1) {
        out.first = {scaled(a.x), scaled(a.y), width, height};
        out.second = {scaled(b.x), scaled(b.y), width, height};
      } else if (b.x <= a.x) {  // The second touches the first's bottom-left corner.
        out.second = {scaled(b.x + a.width) - width, scaled(b.y), width, height};
        out.first = {scaled(b.x + a.width), scaled(b.y) - height, width, height};
      } else {  // The bottom-right corner.
        out.second = {scaled(b.x), scaled(b.y), width, height};
        out.first = {scaled(b.x) - width, scaled(b.y) - height, width, height};
      }
      break;
    }
    case 7: {
      const int32_t width = scaled(a.width), height = scaled(a.height);
      // As for touching pairs of kind 6, both boxes start from the shared corner. The second is
      // the first transposed, hence its size of height by width.
      if (b.x > a.x) {
        out.second = {scaled(b.x), scaled(b.y), height, width};
        out.first = {scaled(b.x) - width, scaled(b.y) - height, width, height};
      } else {
        out.second = {scaled(b.x + b.width) - height, scaled(b.y), height, width};
        out.first = {scaled(b.x + b.width), scaled(b.y) - height, width, height};
      }
      break;
    }
    case 8: {
      const int32_t t = Third(scaled(a.width));
      out.first = {scaled(a.x), scaled(a.y), 3 * t, scaled(b.height)};
      out.second = {scaled(b.x), scaled(a.y), t, scaled(b.height)};
      break;
    }
    case 9: {
      const int32_t t = Third(scaled(a.height));
      out.first = {scaled(a.x), scaled(a.y), scaled(b.width), 3 * t};
      out.second = {scaled(a.x), scaled(b.y), scaled(b.width), t};
      break;
    }
    case 10: {
      // The rounding term is only an eighth of 2^12, so the quarter is mostly cut down: a width of
      // 12 at scale 1.2 gives (14736 + 512) >> 12 = 3, and the whole becomes 12 wide.
      const int32_t q = scaled.quarter(a.width), h = scaled(a.height);
      out.first = {scaled(a.x), scaled(a.y), 4 * q, h};
      out.second = {scaled(b.x), scaled(a.y), q, h};
      // The rest is the three quarters beside the stored one: it starts after a leading quarter,
      // or at the whole's own start when the quarter is at the far end.
      out.restStart = b.x == a.x ? q : 0;
      break;
    }
    case 11: {
      const int32_t q = scaled.quarter(a.height);
      out.first = {scaled(a.x), scaled(a.y), scaled(b.width), 4 * q};
      out.second = {scaled(a.x), scaled(b.y), scaled(b.width), q};
      break;
    }
  }
  return out;
}

bool IsQuarterTurn(int32_t orientation) { return orientation == 2 || orientation == 3; }

// A rectangle of the scaled window in `orientation` (1 to 4), not yet clamped.
FaceBox Turned(FaceBox box, int32_t orientation, int32_t window) {
  // With a scaled window of 24, the box {4, 4, 8, 6} becomes {4, 12, 6, 8} in orientation 2, {14,
  // 4, 6, 8} in 3 and {12, 14, 8, 6} in 4. Width and height swap in the two quarter turns.
  switch (orientation) {
    case 2:
      return {box.y, window - box.x - box.width, box.height, box.width};
    case 3:
      return {window - box.y - box.height, box.x, box.height, box.width};
    case 4:
      return {window - box.x - box.width, window - box.y - box.height, box.width, box.height};
    default:
      return box;
  }
}

// The quarter turns move a rectangle that starts before the window to its edge.
FaceBox Clamped(FaceBox box, int32_t orientation) {
  // Only the position changes. The size stays, so the box is shifted rather than cut and its parts
  // remain equal.
  if (IsQuarterTurn(orientation)) box.x = std::max(box.x, 0), box.y = std::max(box.y, 0);
  return box;
}

// The rectangles read, turned and clamped.
struct Placed {
  FaceBox first;
  FaceBox second;  // Kinds 6 to 11.
  FaceBox whole;   // Kind 10: the four-quarter rectangle that carries the rest.
  int32_t partWidth = 0;
  int32_t partHeight = 0;
};

Placed Place(int kind, const FaceRectGeometry& words, double scale, int32_t orientation,
             uint32_t window) {
  const Scaling scaled{static_cast<int32_t>(scale * 1024),
                       static_cast<int32_t>(window * scale + 0.5)};
  const Canonical canonical = CanonicalOf(kind, words, scaled);
  const auto turned = [&](FaceBox box) { return Turned(box, orientation, scaled.window); };
  Placed placed;
  if (kind <= 5) {
    placed.first = Clamped(turned(canonical.first), orientation);
    const bool across = IsQuarterTurn(orientation);
    // The part size is not a box and does not pass through Turned, so its sides are swapped here.
    placed.partWidth = across ? canonical.partHeight : canonical.partWidth;
    placed.partHeight = across ? canonical.partWidth : canonical.partHeight;
    return placed;
  }
  placed.second = Clamped(turned(canonical.second), orientation);
  if (kind == 10) {
    const FaceBox four = turned(canonical.first);
    placed.whole = Clamped(four, orientation);
    // The rest is turned on its own but then moved by the same shift that clamping gave the whole.
    // If the whole goes from y = -1 to 0, the rest also moves down by 1 and keeps its place inside
    // the whole.
    const FaceBox rest = turned({canonical.first.x + canonical.restStart, canonical.first.y,
                                 3 * canonical.second.width, canonical.first.height});
    placed.first = {rest.x + placed.whole.x - four.x, rest.y + placed.whole.y - four.y, rest.width,
                    rest.height};
  } else {
    placed.first = Clamped(turned(canonical.first), orientation);
  }
  return placed;
}

// Index of the integral entry at (x, y) relative to the window's corner: (4, 6) gives 4 + 51 * 6 =
// 310.
uint32_t Offset(int32_t x, int32_t y) { return static_cast<uint32_t>(x + kFacePatchStride * y); }
// The step over `rows` rows of the patch integral.
uint32_t RowStep(int32_t rows) { return static_cast<uint32_t>(rows * kFacePatchStride); }

// Fills exactly FaceRect_EntriesOf(kind) entries, in an order that the readers of the lists depend
// on. Extents are stored as index steps, so a vertical one is already multiplied by the stride.
// For kinds 1 to 5 they are those of one part, and the whole follows as a multiple, such as 2 *
// entries[1] across for an upright kind 1.
void WriteEntries(int kind, const Placed& placed, uint32_t* entries) {
  entries[0] = Offset(placed.first.x, placed.first.y);
  if (kind <= 5) {
    entries[1] = static_cast<uint32_t>(placed.partWidth);
    entries[2] = RowStep(placed.partHeight);
    return;
  }
  // The two rectangles are transposed, so neither size can be derived from the other by a multiple
  // and both are stored.
  if (kind == 7) {
    entries[1] = static_cast<uint32_t>(placed.first.width);
    entries[2] = RowStep(placed.first.height);
    entries[3] = Offset(placed.second.x, placed.second.y);
    entries[4] = static_cast<uint32_t>(placed.second.width);
    entries[5] = RowStep(placed.second.height);
    return;
  }
  // Kind 6: both rectangles have the second's size; 8 to 11: the first is a multiple of it.
  entries[1] = static_cast<uint32_t>(placed.second.width);
  // For kind 10 the first anchor is that of the rest, three quarters long, and not of the whole
  // that FaceRect_Boxes reports.
  entries[2] = RowStep(placed.second.height);
  entries[3] = Offset(placed.second.x, placed.second.y);
}

}  // namespace

// Kinds of a horizontal and a vertical pair are told apart by whether the part is as tall as the
// whole.
bool FaceRect_Supported(int kind, const FaceRectGeometry& words, uint32_t window) {
  const int rectangles = kind == 5 ? 3 : 2;
  for (int r = 0; r < rectangles; ++r) {
    const FaceRectWord& word = words[r];
    // The sums are formed as int, so a byte pair such as 200 + 100 is compared as 300 and does not
    // wrap into the window.
    if (word.width < 1 || word.height < 1 || word.x + word.width > static_cast<int>(window) ||
        word.y + word.height > static_cast<int>(window)) {
      return false;
    }
  }
  switch (kind) {
    case 1:
    case 3:
    case 8:
    case 10:
      return words[1].height == words[0].height;
    case 2:
    case 4:
    case 9:
    case 11:
      return words[1].height != words[0].height;
    case 5:
      return true;
    case 6:
      return words[0].width == words[1].width && words[0].height == words[1].height;
    case 7:
      // The second must be the first transposed, and the first must not be square.
      return words[0].width != words[1].width && words[1].width == words[0].height &&
             words[1].height == words[0].width;
  }
  return false;
}

// An unsupported kind, orientation or shape returns 0 and leaves `boxes` as it was. Kinds 1 to 5
// write the first box only.
int32_t FaceRect_Boxes(int32_t kind, const FaceRectGeometry& words, double scale,
                       int32_t orientation, std::array<FaceBox, 2>& boxes) {
  if (kind < 1 || kind > kFaceRectKinds || orientation < 1 || orientation > kFaceOrientations ||
      !FaceRect_Supported(kind, words, kWindow)) {
    return 0;
  }
  const Placed placed = Place(kind, words, scale, orientation, kWindow);
  boxes[0] = kind == 10 ? placed.whole : placed.first;
  if (kind <= 5) return 1;
  boxes[1] = placed.second;
  return 2;
}

void FaceRectCascade_Prepare(FaceRectCascade& cascade, const FaceImage* patchSum,
                             const FaceImage* patchSqSum, const FaceImage* levelSum16) {
  FaceImage_GetMatrix(patchSum, &cascade.patchSum);
  FaceImage_GetMatrix(patchSqSum, &cascade.patchSqSum);
  FaceImage_GetMatrix(levelSum16, &cascade.levelSum16);
  // Covers the stages below the current stageCount, so that count must be at its full value when
  // this runs.
  for (int32_t t = 0; t < cascade.stageCount; ++t) {
    const FaceRectStage& stage = cascade.stages[t];
    for (int32_t scaleIndex = 0; scaleIndex < cascade.scaleCount; ++scaleIndex) {
      const double scale = FaceRect_WindowScale(cascade.scaleCount, scaleIndex);
      uint32_t index = 0;
      uint32_t entry = 0;
      for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
        // No record carries its kind; it follows from the position alone, which is why the records
        // must be sorted by kind and `index` runs on across the kinds.
        for (uint32_t n = 0; n < stage.kindCounts[kind - 1]; ++n, ++index) {
          for (int32_t orientation = 1; orientation <= kFaceOrientations; ++orientation) {
            const Placed placed =
                Place(kind, stage.geometry[index], scale, orientation, cascade.windowWidth);
            WriteEntries(kind, placed, stage.anchors[orientation - 1][scaleIndex] + entry);
          }
          // Advances once per classifier and not per orientation, because each orientation has its
          // own list with the same layout. Classifiers of kinds 1, 1 and 7 start at 0, 3 and 6,
          // and the next one at 12.
          entry += FaceRect_EntriesOf(kind);
        }
      }
    }
  }
}

}  // namespace nimbrel::face
