/*
 * Finds faces in a picture, or checks faces from another frame against it, and reports boxes and
 * orientation codes in picture pixels. Detection tests format and shape, shrinks the picture into
 * the detector's working image and skin mask, and lets Scan fill the track list. Checking does
 * without the scan: it puts two guesses for each face in the same track list and confirms them on
 * a patch sampled from the picture. Both paths hand their tracks to Report. The track list and
 * work images belong to the detector and are overwritten from call to call, so calls on one
 * detector must not overlap.
 */
#include "face/detector/face_detect.h"

#include <algorithm>
#include <array>

#include "face/detector/clustering.h"
#include "face/detector/engine.h"
#include "face/detector/verification.h"
#include "face/detector/working_image.h"
#include "image/image_record.h"

namespace nimbrel::face {
namespace {

constexpr int kSmallestScale = 2;
constexpr int kLargestScale = 25;  // The level sums are 512 columns wide.
// Detection stays within maxFaces; FaceDetect_VerifyFaces needs the extra room because it stores
// two entries for each face it checks.
constexpr int kExtraTracks = 30;
constexpr int kLongestAspect = 7;

constexpr ShortVersionRecord kVersion = {
    3, 0, 12523, 232, "Korvane_FaceDetection_3.0.12523.232", "03/22/2017", kLibraryNotice};

// The reported code of the third pair's two views in each group, 1 to 4.
constexpr std::array<int32_t, 4> kFirstSideView = {5, 7, 11, 9};
// Both tables are indexed by group - 1 and FoldFaceCode undoes them: group 2 gives 7 or 6, and
// both fold back to 2. The three have to change together.
constexpr std::array<int32_t, 4> kSecondSideView = {12, 6, 10, 8};

// The square of the box's width about its centre.
PixelBox Squared(const PixelBox& box) {
  // The height is ignored except for the centre. Columns 10 to 29 give cx 20 and half 10, so 10 to
  // 30: an even width grows by one. The result may reach outside the image, so callers clamp it
  // afterwards.
  const int cx = (box.left + box.right + 1) >> 1;
  const int cy = (box.top + box.bottom + 1) >> 1;
  const int half = (box.right - box.left + 1) >> 1;
  return {cx - half, cy - half, cx + half, cy + half};
}

// Cuts each edge separately and does not move the box, so one that lies wholly outside comes back
// with right below left or bottom below top.
PixelBox ClampedTo(PixelBox box, Size bounds) {
  box.left = std::max(box.left, 0);
  box.top = std::max(box.top, 0);
  box.right = std::min(box.right, bounds.width - 1);
  box.bottom = std::min(box.bottom, bounds.height - 1);
  return box;
}

struct Reported {
  int32_t code;
  PixelBox box;
};

// The code of a view, and the box that goes with it.
Reported Convert(int32_t viewCode, PixelBox box, Size working) {
  // View -1 lies just below the group's first code: 31 gives group (31 + 1) >> 4 = 2, and the
  // switch then sees 31 - 32 = -1. Plain division by 16 would put it in group 1.
  const int g = GroupOf(viewCode);
  if (g < 1 || g > kGroupCount) return {0, Squared(box)};
  switch (viewCode - ViewCode(g, 0)) {
    case -1:
    case 0:
    case 1:
    case 2:
      return {g, Squared(box)};
    case 3:
    case 8:
      return {kFirstSideView[g - 1], box};
    case 4:
    case 6:
    case 7:
      return {kSecondSideView[g - 1], box};
    case 5: {
      // Towards the body, by a quarter of the box.
      PixelBox moved = Squared(box);
      const int quarterWidth = (moved.right - moved.left) / 4;
      const int quarterHeight = (moved.bottom - moved.top) / 4;
      // Indexed by group - 1: down for upright, right for crown left, left for crown right, up for
      // upside down. A squared box from 10 to 30 moves by 20 / 4 = 5.
      const std::array<Point, 4> shift = {
          {{0, quarterHeight}, {quarterWidth, 0}, {-quarterWidth, 0}, {0, -quarterHeight}}};
      const Point d = shift[g - 1];
      moved = {moved.left + d.x, moved.top + d.y, moved.right + d.x, moved.bottom + d.y};
      return {g, ClampedTo(moved, working)};
    }
    default:
      return {0, Squared(box)};
  }
}

// The active tracked faces as codes and boxes in picture pixels, at most the largest face count.
void Report(FaceDetector& detector, Size working, float factor, Size picture, FaceList& out) {
  TrackList& tracks = detector.tracks;
  // The factor in 1/1024 steps, cut to an integer: 2.5 becomes 2560 and takes column 100 to 250. A
  // factor of 1 is exactly 1024 and leaves coordinates as they are.
  const int f = static_cast<int>(factor * 1024.0f);
  const auto back = [f](int c) { return (f * c) >> 10; };
  // After FaceDetect_VerifyFaces the list can hold more confirmed faces than maxFaces, so the
  // limit is applied here as well.
  const int count = std::min(tracks.count, tracks.maxFaces);
  for (int i = 0; i < count; ++i) {
    TrackedFace& face = tracks.faces[i];
    if (!face.IsActive()) continue;  // Dropped during the search; none are left at its end.
    // Reporting changes the track: a face shown through the callback is already kReported when the
    // final report reads it.
    if (face.active == TrackState::kAdded) face.active = TrackState::kReported;
    const Reported reported = Convert(face.viewCode, ClampedTo(face.box, working), working);
    const PixelBox scaled = {back(reported.box.left), back(reported.box.top),
                             back(reported.box.right), back(reported.box.bottom)};
    // The second clamp is needed because Squared can push a box that was inside the working image
    // over its edge again.
    const PixelBox box = ClampedTo(scaled, picture);
    out.Add({reported.code, Rect{box.left, box.top, box.right, box.bottom}});
  }
}

// The part of a picture inside `rect`, whose left and top are even.
ImageRecord CropOf(const ImageRecord& picture, Rect rect) {
  // Only plane pointers and size change. The pitches stay those of the whole picture and the
  // pixels are shared, so the part is valid as long as the picture is.
  ImageRecord part = picture;
  const image::FormatLayout layout = image::LayoutOf(picture.format);
  for (int p = 0; p < layout.planeCount; ++p) {
    const image::PlaneLayout& plane = layout.planes[p];
    // With an even left and top, the division by xStep and the row count for shared chroma lose
    // nothing, and luma and chroma start at the same picture point.
    part.plane[p] += ptrdiff_t{plane.RowCount(rect.top)} * picture.pitch[p] +
                     ptrdiff_t{rect.left / plane.xStep} * plane.bytes;
  }
  part.width = rect.width();
  part.height = rect.height();
  return part;
}

constexpr int kFacePatchWidth = 29;  // Patch pixels across a face.

// Samples the picture around a face into the patch, 29 patch pixels to the face's width; what
// lies beyond the picture stays 0.
void SampleFaceRegion(WorkImages& images, const ImageRecord& picture, const PixelBox& box) {
  const Size size = image::SizeOf(picture);
  const int w = box.width();
  const int h = box.bottom - box.top + 1;
  const int cx = (box.left + box.right + 1) / 2;
  const int cy = (box.top + box.bottom + 1) >> 1;
  // The region is wider than the face in the ratio kPatchSide to 29, so that when it fills the
  // patch the face itself spans 29 patch pixels.
  const int regionWidth = static_cast<int>(w * kPatchSide / 29.0 + 0.5);
  const int regionHeight = static_cast<int>(h * kPatchSide / 29.0 + 0.5);
  const int left = cx - regionWidth / 2;
  const int top = cy - regionHeight / 2;
  // Chroma shared by two columns or rows starts on an even one.
  const Rect region = {std::max(left, 0) & ~1, std::max(top, 0) & ~1,
                       std::min(left + regionWidth, size.width),
                       std::min(top + regionHeight, size.height)};
  images.patch.Fill(0);
  if (region.empty()) return;
  // Where the region was cut at the picture's edge, its place in the patch moves in by the same
  // distance. With a face 58 wide and left at -20, x is 20 * 29 / 58 = 10. The maximum covers a
  // left that was rounded down to even. Rows divide by w too, which keeps one scale in both
  // directions.
  const int x = std::max(region.left - left, 0) * kFacePatchWidth / w;
  const int y = std::max(region.top - top, 0) * kFacePatchWidth / w;
  const int width = std::min(kPatchSide - x, region.width() * kFacePatchWidth / w);
  const int height = std::min(kPatchSide - y, region.height() * kFacePatchWidth / w);
  if (width < 1 || height < 1) return;
  // WorkingImage_Build also writes a half-size mask. Nothing here reads it, so it lives only for
  // this call and leaves the detector's skinMask alone.
  Plane8 mask({(width + 1) / 2, (height + 1) / 2});
  const float factor = static_cast<float>(region.width()) / static_cast<float>(width);
  WorkingImage_Build(CropOf(picture, region), factor,
                     images.patch.view().Crop(Rect::At({x, y}, {width, height})),
                     mask.view().Crop(Rect::Of({width / 2, height / 2})));
}

// Mirroring exchanges crown left and crown right; upright and upside down stay.
int SwapSides(int code) { return code == 2 ? 3 : code == 3 ? 2 : code; }

// A face of the frame in picture pixels: as it is and mirrored, turned by a quarter first when the
// frame and the picture differ in shape.
std::array<TrackedFace, 2> HypothesesOf(const Face& face, int code, int64_t ratio, bool turned,
                                        Size size) {
  // The ratio is in 1/1024 steps, and its 64-bit type keeps the product from overflowing before
  // the shift.
  const auto scaled = [ratio](int v) { return static_cast<int>((ratio * v) >> 10); };
  const int x0 = scaled(face.box.left);
  const int x1 = scaled(face.box.right);
  const int y0 = scaled(face.box.top);
  const int y1 = scaled(face.box.bottom);
  const int w = size.width;
  const int h = size.height;
  std::array<TrackedFace, 2> hypotheses;
  if (turned) {
    // Indexed by code, which is 1 to 4 here, so entry 0 is not used. The turn is counterclockwise:
    // column x becomes row h - 1 - x, and an upright face (1) gets its crown to the left (2).
    constexpr std::array<int, 5> kTurnedCode = {3, 2, 4, 1, 3};
    const PixelBox first = {y0, h - 1 - x1, y1, h - 1 - x0};
    hypotheses[0] = {first, TrackState::kEmpty, false, kTurnedCode[code]};
    hypotheses[1] = {{w - 1 - first.right, first.top, w - 1 - first.left, first.bottom},
                     TrackState::kEmpty,
                     false,
                     SwapSides(kTurnedCode[code])};
  } else {
    // Without a turn the mirrored guess comes first. The order counts, since the caller stops at
    // the first guess confirmed. In a picture 640 wide, columns 100 to 199 mirror to 440 to 539.
    hypotheses[0] = {{w - 1 - x1, y0, w - 1 - x0, y1}, TrackState::kEmpty, false, SwapSides(code)};
    hypotheses[1] = {{x0, y0, x1, y1}, TrackState::kEmpty, false, code};
  }
  return hypotheses;
}

bool Inside(const PixelBox& box, Size size) {
  return box.left >= 0 && box.right < size.width && box.top >= 0 && box.bottom < size.height;
}

// The first verifying cascade that confirms the face in its group; the track then holds its view.
bool Confirm(FaceDetector& detector, const ImageRecord& picture, TrackedFace& track) {
  Cascades& cascades = *detector.cascades;
  const Size size = image::SizeOf(picture);
  // On entry viewCode holds a bare group from 1 to 4; only a confirmed track gets a full view
  // code. A track that fails keeps the bare group and must not reach Convert as a face.
  const int group = track.viewCode;
  // A copy, because SearchPatch is handed track.box itself. All views then search around the same
  // centre and at the same scale.
  const PixelBox box = track.box;
  SampleFaceRegion(detector.images, picture, box);
  cascades.BuildPatch();
  Candidates scratch;
  const VerifyContext context = {cascades, detector.images, group, size, View8{}};
  for (int view = 0; view < kVerifyingCascades; ++view) {
    const PatchSearch search = {view,
                                std::max(static_cast<float>(box.width()) / kFacePatchWidth, 1.0f),
                                (box.left + box.right + 1) / 2,
                                (box.top + box.bottom + 1) >> 1,
                                view,
                                size,
                                true};
    // One stage less: the frames differ.
    const int stages = cascades.VerifyStages(view);
    // The maximum keeps a cascade with no stages at 0 instead of -1.
    cascades.SetVerifyStages(view, std::max(stages - 1, 0));
    const bool confirmed = SearchPatch(context, search, scratch, track.box);
    cascades.SetVerifyStages(view, stages);
    if (confirmed) {
      track.active = TrackState::kAdded;
      track.verified = true;
      track.viewCode = ViewCode(group, view);
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t FoldFaceCode(int32_t code) {
  constexpr std::array<int32_t, 8> kFold = {1, 2, 2, 4, 4, 3, 3, 1};
  return code >= kFirstViewCode && code <= kLastViewCode ? kFold[code - kFirstViewCode] : code;
}

FaceDetector::FaceDetector(MemoryContext memory, int searchMode, int workingScale, int maxFaces)
    : context(memory),
      mode(searchMode),
      scale(workingScale),
      images(memory, kWindow * workingScale) {
  // Sized here for good: later calls reset the entries and count but never resize the vector.
  tracks.faces.resize(static_cast<size_t>(maxFaces + kExtraTracks));
  tracks.maxFaces = maxFaces;
}

void FaceDetectorDeleter::operator()(FaceDetector* detector) const { delete detector; }

Status FaceDetect_Init(MemoryContext context, FaceDetectorPtr& out, int32_t mode, int32_t scale,
                       int32_t maxFaces, std::span<const uint8_t> (*tables)(FaceModel)) {
  // Too large a scale is refused, while one that is too small, negative ones included, is raised
  // below. The check runs before anything is allocated.
  if (maxFaces < 1 || maxFaces > FaceList::kCapacity || scale > kLargestScale) {
    return Status::kInvalidArgument;
  }
  if (mode < kModeThreeTurns || mode > 9) mode = kModeThreeTurns;
  scale = std::max(scale, kSmallestScale);
  return CatchAll([&] {
    FaceDetectorPtr detector(new FaceDetector(context, mode, scale, maxFaces));
    // The cascades load against the detector's own work images, so the detector has to exist
    // first. The caller's pointer is set only after loading succeeds; a failed call leaves it as
    // it was.
    detector->cascades = Cascades::Load(context, tables, detector->images);
    if (!detector->cascades) return Status::kFailed;
    out = std::move(detector);
    return Status::kOk;
  });
}

Status FaceDetect_Detect(FaceDetector& detector, const ImageRecord* picture, FaceList& out,
                         FaceDetectCallback callback, void* user) {
  out.Clear();
  if (!picture) return Status::kInvalidArgument;
  // Tested before CheckImage, so a picture in another format gives kOk and no faces even when its
  // planes or pitches are malformed.
  if (!IsAcceptedFormat(picture->format)) return Status::kOk;
  NIMBREL_RETURN_IF_ERROR(image::CheckImage(*picture));

  // A square picture is taken as slightly wider than high.
  ImageRecord even = *picture;
  even.width &= ~1;
  even.height &= ~1;
  // 480 by 480 becomes 480 by 475. This comes after the rounding to even sides, so 481 by 480
  // counts as square too.
  if (even.width == even.height) even.height = static_cast<int>(even.width * 0.99f);
  const Size sides = image::SizeOf(even);
  if (sides.width > kLongestAspect * sides.height || sides.height > kLongestAspect * sides.width) {
    return Status::kOk;
  }

  const int workingSide = kWindow * detector.scale;
  // Pictures are only ever shrunk; one that fits the working side keeps factor 1.
  float factor = 1.0f;
  if (sides.width > workingSide || sides.height > workingSide) {
    factor =
        static_cast<float>(std::max(sides.width, sides.height)) / static_cast<float>(workingSide);
  }
  const auto reduced = [factor](int side) {
    return static_cast<uint32_t>(static_cast<float>(side) / factor + 0.5f);
  };
  Search search;
  // At scale 25 the working side is 500. A picture of 1280 by 720 has factor 2.56, and 720 / 2.56
  // = 281.25 rounds to 281 and then down to the even 280.
  search.working = {static_cast<int>(reduced(sides.width) & ~1u),
                    static_cast<int>(reduced(sides.height) & ~1u)};
  search.schedule = ScheduleFor(search.working);
  if (callback) {
    // The function is stored in search and refers to that same object, so search must not be
    // copied or moved once this is set.
    search.tracksChanged = [&detector, &search, factor, sides, callback, user] {
      FaceList faces;
      Report(detector, search.working, factor, sides, faces);
      callback(faces, user);
    };
  }
  // For the modes that sweep several groups this is just the starting value; the sweep sets the
  // group it is in.
  search.group = detector.mode == kModeCrownLeft    ? 2
                 : detector.mode == kModeCrownRight ? 3
                 : detector.mode == kModeUpsideDown ? kGroupUpsideDown
                                                    : kGroupUpright;

  TrackList& tracks = detector.tracks;
  for (TrackedFace& face : tracks.faces) face = {};
  tracks.count = 0;
  WorkImages& images = detector.images;
  detector.skinMask = images.skinMask.view().Crop(Rect::Of(
      {static_cast<int>(reduced(sides.width) >> 1), static_cast<int>(reduced(sides.height) >> 1)}));

  const Status status = CatchAll([&] {
    WorkingImage_Build(even, factor, images.working.view().Crop(Rect::Of(search.working)),
                       detector.skinMask);
    Scan(detector, search);
    return Status::kOk;
  });
  // A search cut short reports the faces it holds.
  if (status != Status::kOk) CompactTracks(tracks);
  Report(detector, search.working, factor, sides, out);
  return status;
}

Status FaceDetect_VerifyFaces(FaceDetector& detector, const ImageRecord* picture,
                              const FaceList& faces, Size frame, FaceList& out) {
  out.Clear();
  if (!picture) return Status::kInvalidArgument;
  if (faces.empty()) return Status::kOk;
  TrackList& tracks = detector.tracks;
  // Each face takes two entries. With maxFaces 5 there are 35, so 17 faces fit in 34 and an 18th
  // would not.
  if (frame.empty() || faces.size() > (tracks.maxFaces + kExtraTracks) / 2) {
    return Status::kInvalidArgument;
  }
  if (!IsAcceptedFormat(picture->format)) return Status::kOk;
  NIMBREL_RETURN_IF_ERROR(image::CheckImage(*picture));

  const Size size = image::SizeOf(*picture);
  // Longer side against longer side, so the ratio also holds when one of the two is turned: 1920
  // over 640 gives 3072, which is 3 * 1024.
  const int64_t ratio = int64_t{size.longerSide()} * 1024 / frame.longerSide();
  const bool turned = (size.width < size.height) != (frame.width < frame.height);
  for (TrackedFace& face : tracks.faces) face = {};
  tracks.count = 0;
  for (const Face& face : faces) {
    const int code = FoldFaceCode(face.code);
    if (code < 1 || code > kGroupCount) continue;
    for (const TrackedFace& hypothesis : HypothesesOf(face, code, ratio, turned, size)) {
      tracks.faces[tracks.count++] = hypothesis;
    }
  }
  const Status status = CatchAll([&] {
    // The two guesses for a face lie side by side at i and i + 1. The break ends the pair at the
    // first one confirmed, so a face is reported once at most.
    for (int i = 0; i < tracks.count; i += 2) {
      for (int h = i; h < i + 2; ++h) {
        TrackedFace& hypothesis = tracks.faces[h];
        if (Inside(hypothesis.box, size) && Confirm(detector, *picture, hypothesis)) break;
      }
    }
    return Status::kOk;
  });
  for (int i = 0; i < tracks.count; ++i) {
    if (!tracks.faces[i].verified) tracks.faces[i].active = TrackState::kEmpty;
  }
  CompactTracks(tracks);
  // These tracks are in picture pixels already, hence factor 1 and the picture's size for both
  // bounds. After a failure, the faces confirmed until then are still reported.
  Report(detector, size, 1.0f, size, out);
  return status;
}

const ShortVersionRecord* FaceDetect_GetVersion() { return &kVersion; }

}  // namespace nimbrel::face
