/*
 * Builds test scenes from photographs: a stereo pair and its disparity are read, reshaped by
 * functions that return new rooms, and given a pasted person by WithPerson, which also derives the
 * masks for scoring. PhoneCameras turns a pair of views into noisy, exposed and rotated frames,
 * while the clip makers choose a scene for each frame number. BlurredShare finally compares an
 * output's luma with its input under such a mask. Missing pictures come out as empty rooms, which
 * have to be tested for before reshaping. The cut-out and the framed rooms are local statics, made
 * on first use and then shared read-only.
 */
#include "support/photo_scene.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "image/image_record.h"
#include "support/portrait.h"
#include "support/scenes.h"

extern "C" {
// Both loaders return a buffer that must go back through stbi_image_free, or null on failure.
// `channels` receives the count found in the file, while the buffer holds `wanted` channels.
unsigned char* stbi_load(const char* file, int* width, int* height, int* channels, int wanted);
unsigned short* stbi_load_16(const char* file, int* width, int* height, int* channels, int wanted);
void stbi_image_free(void* pixels);
}

namespace nimbrel::test {
namespace {

// Middlebury's truth stores disparity times this.
constexpr float kMiddleburyScale = 64;
// Shares of the room's width: how far the core lies inside the person's outline, so that its edge
// and the hair's fringe are not scored, and how far the room behind must lie from that outline.
constexpr double kCoreInset = 0.015;
constexpr double kBehindMargin = 0.04;
// The window over which the luma's deviation tells whether an area is textured.
constexpr int kTextureWindow = 7;

cv::Mat1w ReadSixteenBits(const std::filesystem::path& path) {
  int width = 0;
  int height = 0;
  int found = 0;
  unsigned short* samples = stbi_load_16(path.string().c_str(), &width, &height, &found, 1);
  if (samples == nullptr) return {};
  cv::Mat1w picture;
  // The temporary matrix only wraps the loader's buffer and owns nothing, so the deep copy has to
  // come before the buffer is freed.
  cv::Mat1w(height, width, samples).copyTo(picture);
  stbi_image_free(samples);
  return picture;
}

// An ellipse of radius r, for erosion and dilation.
cv::Mat Disc(int radius) {
  // The side is odd, so the element has a true centre pixel; radius 0 gives a single pixel, which
  // changes nothing.
  return cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * radius + 1, 2 * radius + 1});
}

// Blends `picture` into `view` with `alpha` (0 to 1), its top-left corner at `at`, cut to the view.
void Paste(cv::Mat3b& view, const cv::Mat3b& picture, const cv::Mat1f& alpha, cv::Point at) {
  // `at` may lie outside the view, as when a person is larger than the room. With at.x = -5 the
  // loop starts at view column 0 and reads picture column 5.
  const cv::Rect placed = cv::Rect(at, picture.size()) & cv::Rect({}, view.size());
  for (int y = placed.y; y < placed.br().y; ++y) {
    for (int x = placed.x; x < placed.br().x; ++x) {
      const float a = alpha(y - at.y, x - at.x);
      const cv::Vec3b& from = picture(y - at.y, x - at.x);
      cv::Vec3b& to = view(y, x);
      for (int c = 0; c < 3; ++c) {
        to[c] = cv::saturate_cast<uint8_t>(a * static_cast<float>(from[c]) +
                                           (1 - a) * static_cast<float>(to[c]));
      }
    }
  }
}

// A 32-bit mix of the seed, the frame and the camera, for the noise's offsets.
uint32_t Mixed(uint32_t seed, int index, int camera) {
  // The frame number is shifted by one bit to leave the lowest bit for camera 0 or 1: frame 3
  // gives 6 and 7 in the low half. The two views of a frame therefore enter the mix with different
  // values.
  uint64_t z = (static_cast<uint64_t>(seed) << 32) ^ (static_cast<uint64_t>(index) << 1) ^
               static_cast<uint64_t>(camera);
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(z ^ (z >> 31));
}

// How far the noise fields reach beyond a view on the right and at the bottom, and how many.
constexpr int kFieldMargin = 64;
constexpr int kFields = 4;

}  // namespace

std::filesystem::path PhotosFolder() { return NIMBREL_PHOTOS; }

// Both branches copy the samples into memory that `picture` owns, since the loader's buffer is
// freed before the return. The colour branch also swaps the loader's RGB order to OpenCV's BGR.
cv::Mat ReadPicture(const std::filesystem::path& path, int channels) {
  int width = 0;
  int height = 0;
  int found = 0;
  unsigned char* samples = stbi_load(path.string().c_str(), &width, &height, &found, channels);
  if (samples == nullptr) return {};
  cv::Mat picture;
  const cv::Mat stored(height, width, CV_8UC(channels), samples);
  if (channels == 3) {
    cv::cvtColor(stored, picture, cv::COLOR_RGB2BGR);
  } else {
    stored.copyTo(picture);
  }
  stbi_image_free(samples);
  return picture;
}

Room AloeRoom() {
  Room room;
  room.left = ReadPicture(PhotosFolder() / "aloeL.jpg", 3);
  room.right = ReadPicture(PhotosFolder() / "aloeR.jpg", 3);
  const cv::Mat truth = ReadPicture(PhotosFolder() / "aloeGT.png", 1);
  // One missing picture empties the whole room, so callers need to test only `left`.
  if (room.left.empty() || room.right.empty() || truth.empty()) return {};
  truth.convertTo(room.truth, CV_32F);
  return room;
}

Room MiddleburyRoom(const std::filesystem::path& folder) {
  Room room;
  room.left = ReadPicture(folder / "left.png", 3);
  room.right = ReadPicture(folder / "right.png", 3);
  const cv::Mat1w truth = ReadSixteenBits(folder / "truth.png");
  if (room.left.empty() || room.right.empty() || truth.empty()) return {};
  // A stored 640 becomes 10 pixels, and a stored 0 stays 0, the mark for unknown.
  truth.convertTo(room.truth, CV_32F, 1 / kMiddleburyScale);
  return room;
}

Room Cropped(const Room& room, cv::Rect area) {
  // The clones keep the crop from sharing pixels with the source, so that later writes to one do
  // not show in the other.
  return {room.left(area).clone(), room.right(area).clone(), room.truth(area).clone()};
}

Room Resized(const Room& room, cv::Size size) {
  // Disparity is a distance along a row, so only the width ratio matters: halving the width turns
  // 40 pixels into 20, whatever happens to the height.
  const double horizontal = static_cast<double>(size.width) / room.left.cols;
  const bool smaller = size.area() < room.left.size().area();
  const int interpolation = smaller ? cv::INTER_AREA : cv::INTER_CUBIC;
  Room resized;
  cv::resize(room.left, resized.left, size, 0, 0, interpolation);
  cv::resize(room.right, resized.right, size, 0, 0, interpolation);
  cv::resize(room.truth, resized.truth, size, 0, 0, cv::INTER_NEAREST);
  resized.truth *= horizontal;
  return resized;
}

// Cutting p columns from the left view's start lowers its x by p while the right view's x stays.
// With p = 10, left column 50 of disparity 30 matches right column 20; afterwards it is column 40,
// still matching 20, so its disparity is 20.
Room LessDeep(const Room& room, int pixels) {
  const int width = room.left.cols - pixels;
  const cv::Rect kept(pixels, 0, width, room.left.rows);
  Room shallower{room.left(kept).clone(), room.right(cv::Rect(0, 0, width, room.left.rows)).clone(),
                 room.truth(kept) - static_cast<float>(pixels)};
  // Unknown pixels went from 0 to -pixels in the subtraction; this brings them back to 0 along
  // with those that ran out of depth.
  shallower.truth.setTo(0, shallower.truth <= 0);
  return shallower;
}

Room Window(const Room& room, int width, double x) {
  const cv::Matx23d move(1, 0, x, 0, 1, 0);
  const cv::Size size(width, room.left.rows);
  // With the inverse flag the matrix maps window to room, so window column c reads room column c +
  // x. Both views move by the same x, which leaves the disparities unchanged.
  const int flags = cv::WARP_INVERSE_MAP;
  Room window;
  cv::warpAffine(room.left, window.left, move, size, cv::INTER_CUBIC | flags, cv::BORDER_REPLICATE);
  cv::warpAffine(room.right, window.right, move, size, cv::INTER_CUBIC | flags,
                 cv::BORDER_REPLICATE);
  // No border mode is given here, so the default fills with 0: outside the room the truth is
  // unknown, while the views repeat their edge pixels.
  cv::warpAffine(room.truth, window.truth, move, size, cv::INTER_NEAREST | flags);
  return window;
}

DisparityRange RangeOf(const cv::Mat1f& truth, const cv::Mat1b& within) {
  std::vector<float> known;
  for (int y = 0; y < truth.rows; ++y) {
    for (int x = 0; x < truth.cols; ++x) {
      if (truth(y, x) > 0 && (within.empty() || within(y, x) != 0)) known.push_back(truth(y, x));
    }
  }
  // This return also protects the percentile below, where size() - 1 is unsigned and would wrap
  // round on an empty list.
  if (known.empty()) return {};
  const auto at = [&](double share) {
    const auto nth = known.begin() + static_cast<ptrdiff_t>(share * (known.size() - 1));
    // Only the wanted element is put in its sorted place. The list is reordered but keeps its
    // values, so the second call still works. For 201 values the two calls pick sorted positions 2
    // and 198.
    std::nth_element(known.begin(), nth, known.end());
    return *nth;
  };
  return {at(0.01), at(0.99)};
}

Room Framed(const Room& room, cv::Size size, float farthest, float nearest) {
  const DisparityRange range = RangeOf(room.truth);
  // The scale fits the span and the shift then places the far end. A room 1000 wide with
  // disparities 20 to 90, framed to 400 wide and 5 to 40, gets scale 0.5 (10 to 45) and shift 5 (5
  // to 40).
  double scale = (nearest - farthest) / (range.nearest - range.farthest);
  int shift = std::max(0, static_cast<int>(std::lround(range.farthest * scale - farthest)));
  if (room.left.cols * scale - shift < size.width) {
    // Too narrow: the scale at which the width left after the shift is the width asked for.
    scale = (size.width - farthest) / (room.left.cols - range.farthest);
    shift = std::max(0, static_cast<int>(std::lround(range.farthest * scale - farthest)));
  }
  const cv::Size scaled(static_cast<int>(std::ceil(room.left.cols * scale)) + 1, size.height);
  // The resize comes first because the shift is counted in pixels of the scaled room.
  const Room shallower = LessDeep(Resized(room, scaled), shift);
  const int left = (shallower.left.cols - size.width) / 2;
  return Cropped(shallower, {left, 0, size.width, size.height});
}

const cv::Mat1b& PortraitCutOut() {
  // Computed once per process, as GrabCut is slow; an absent portrait is remembered as an empty
  // mask too. The initialisation of a local static is guarded by the language, so threads may make
  // the first call together.
  static const cv::Mat1b cutOut = [] {
    const cv::Mat3b portrait = Portrait();
    if (portrait.empty()) return cv::Mat1b();
    // A rectangle round the person, and a few strokes that GrabCut cannot mistake: the face and
    // hair, the collar and the suit are the person; the helmet on the table and the backdrop beside
    // the neck are not. At half the
    // size, where it takes a fifth of the time, on a picture that is smooth enough for it.
    constexpr int kReduction = 2;
    cv::Mat3b reduced;
    cv::resize(portrait, reduced, {}, 1.0 / kReduction, 1.0 / kReduction, cv::INTER_AREA);
    const auto reduce = [](cv::Rect r) {
      return cv::Rect(r.x / kReduction, r.y / kReduction, r.width / kReduction,
                      r.height / kReduction);
    };
    // Everything starts as certain background, and GrabCut may decide only the pixels marked
    // probable. The strokes that follow are certain labels that it keeps.
    cv::Mat1b labels(reduced.size(), cv::GC_BGD);
    labels(reduce({10, 8, 360, 504})).setTo(cv::GC_PR_FGD);
    for (const cv::Rect& person :
         {cv::Rect(175, 40, 95, 130), cv::Rect(120, 160, 180, 90), cv::Rect(40, 300, 230, 200)}) {
      labels(reduce(person)).setTo(cv::GC_FGD);
    }
    cv::circle(labels, cv::Point(395, 430) / kReduction, 80 / kReduction, cv::GC_BGD, cv::FILLED);
    // And the backdrop on either side of the neck.
    for (const cv::Rect& backdrop :
         {cv::Rect(115, 130, 40, 45), cv::Rect(268, 130, 40, 40), cv::Rect(285, 170, 20, 30)}) {
      // Drawn after the person's rectangles because they overlap: the first and third backdrop
      // patches cut into the collar's rectangle, and the later label wins.
      labels(reduce(backdrop)).setTo(cv::GC_BGD);
    }
    constexpr int kIterations = 5;
    cv::Mat background, foreground;
    // A fixed state gives the same mask on each run, whatever drew from the generator earlier.
    cv::theRNG().state = 0x12345678;  // GrabCut's clustering draws from it.
    cv::grabCut(reduced, labels, {}, background, foreground, kIterations, cv::GC_INIT_WITH_MASK);
    cv::Mat1b found = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    cv::Mat1b mask;
    cv::resize(found, mask, portrait.size(), 0, 0, cv::INTER_LINEAR);
    // Linear enlargement leaves grey values along the outline; the threshold makes the mask 0 or
    // 255 again.
    mask = mask >= 128;
    // Only the largest piece, so that no stray patch of the backdrop travels with the person.
    cv::Mat pieces, stats, centres;
    const int count = cv::connectedComponentsWithStats(mask, pieces, stats, centres, 8);
    // Label 0 is the background, which is usually the largest area, so the search starts at 1.
    int largest = 1;
    for (int piece = 2; piece < count; ++piece) {
      if (stats.at<int>(piece, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)) {
        largest = piece;
      }
    }
    mask = pieces == largest;
    // Small holes too: a buckle that looks like the backdrop is still the person, but the
    // backdrop between the neck, the hair and the collar is not.
    constexpr int kLargestHole = 1000;
    const cv::Mat1b outside = ~mask;
    // Four-way connection here pairs with the eight-way one above: where mask pixels touch only at
    // a corner they count as joined, so a hole must not leak out through that corner.
    const int holes = cv::connectedComponentsWithStats(outside, pieces, stats, centres, 4);
    for (int hole = 1; hole < holes; ++hole) {
      const cv::Rect box(
          stats.at<int>(hole, cv::CC_STAT_LEFT), stats.at<int>(hole, cv::CC_STAT_TOP),
          stats.at<int>(hole, cv::CC_STAT_WIDTH), stats.at<int>(hole, cv::CC_STAT_HEIGHT));
      // A region whose box reaches the picture's border is open to the outside and so is no hole,
      // however small it is.
      const bool inside = (box & cv::Rect(1, 1, mask.cols - 2, mask.rows - 2)) == box;
      if (inside && stats.at<int>(hole, cv::CC_STAT_AREA) <= kLargestHole) {
        mask.setTo(255, pieces == hole);
      }
    }
    return mask;
  }();
  return cutOut;
}

PersonScene WithPerson(const Room& room, const Placement& placement) {
  const cv::Mat3b portrait = Portrait();
  const cv::Mat1b& cutOut = PortraitCutOut();
  if (room.empty() || portrait.empty() || cutOut.empty()) return {};
  const cv::Rect tight = cv::boundingRect(cutOut);
  const int standing = static_cast<int>(std::lround(placement.heightShare * room.left.rows));
  // `standing` is the height at scale 1 and `height` the one drawn. In a room of 590 rows the
  // default share gives 413, and a scale of 1.6 gives 661.
  const int height = static_cast<int>(std::lround(placement.scale * standing));
  const double scale = static_cast<double>(height) / tight.height;
  const cv::Size size(static_cast<int>(std::lround(tight.width * scale)), height);
  cv::Mat3b picture;
  cv::Mat1f alpha;
  cv::resize(portrait(tight), picture, size, 0, 0, cv::INTER_AREA);
  // Area averaging turns the hard 0 or 255 mask into fractions at the outline, so that the pasted
  // edge blends with the room.
  cv::resize(cv::Mat1f(cutOut(tight)) / 255.0f, alpha, size, 0, 0, cv::INTER_AREA);

  // The default centre uses `standing`, not `height`, so a growing person keeps the same middle.
  // With 590 rows it is row 384, and at scale 1.6 the picture runs from row 54 past the bottom
  // edge, where it is cut.
  const cv::Point centre = placement.centre.x < 0
                               ? cv::Point(room.left.cols / 2, room.left.rows - standing / 2)
                               : placement.centre;
  const cv::Point at(centre.x - size.width / 2, centre.y - height / 2);

  PersonScene scene;
  scene.person = cv::Mat1b::zeros(room.size());
  const cv::Rect placed = cv::Rect(at, size) & cv::Rect({}, room.size());
  // Subtracting `at` moves the visible rectangle into the cut-out's own coordinates. The mask
  // takes pixels that are at least half covered.
  scene.person(placed).setTo(255, alpha(placed - at) >= 0.5f);
  scene.box = cv::boundingRect(scene.person);
  scene.face = {at.x + static_cast<int>(std::lround((kPortraitFaceCentre.x - tight.x) * scale)),
                at.y + static_cast<int>(std::lround((kPortraitFaceCentre.y - tight.y) * scale))};

  scene.room = RangeOf(room.truth);
  scene.roomUnder = RangeOf(room.truth, scene.person);
  double under = 0;
  // The nearest known disparity below the person; unknown pixels are 0 and cannot win a maximum.
  // If nothing under the person is known, the room's 99th percentile stands in.
  cv::minMaxLoc(room.truth, nullptr, &under, nullptr, nullptr, scene.person);
  if (under <= 0) under = scene.room.nearest;
  // Rounded up to whole pixels, because the right view is pasted at an integer offset: 38.2 + 40
  // becomes 79. An explicit disparity is taken as it is and the paste drops its fraction, so
  // callers pass a whole number to keep the truth exact.
  scene.disparity = placement.disparity > 0
                        ? placement.disparity
                        : std::ceil(static_cast<float>(under) + placement.nearerBy);

  scene.left = room.left.clone();
  scene.right = room.right.clone();
  Paste(scene.left, picture, alpha, at);
  Paste(scene.right, picture, alpha, at - cv::Point(static_cast<int>(scene.disparity), 0));
  scene.truth = room.truth.clone();
  // The truth follows the same mask as `person`, so the softly blended pixels outside it keep the
  // room's disparity.
  scene.truth.setTo(scene.disparity, scene.person);

  const int width = room.left.cols;
  // In a room 680 wide the radius is 10. By OpenCV's default, pixels beyond the picture do not
  // erode, so the core still reaches the bottom edge where the person is cut off there.
  cv::erode(scene.person, scene.core, Disc(static_cast<int>(std::lround(kCoreInset * width))));

  cv::Mat1f luma, mean, square;
  cv::Mat1b grey;
  cv::cvtColor(scene.left, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(luma, CV_32F);
  cv::blur(luma, mean, {kTextureWindow, kTextureWindow});
  cv::blur(luma.mul(luma), square, {kTextureWindow, kTextureWindow});
  // The variance is the mean of the squares less the square of the mean. Comparing it with 36, the
  // squared limit, avoids a square root.
  const cv::Mat1b textured = square - mean.mul(mean) >= kTexturedDeviation * kTexturedDeviation;
  cv::Mat1b nearPerson;
  cv::dilate(scene.person, nearPerson, Disc(static_cast<int>(std::lround(kBehindMargin * width))));
  double nearest = 0;
  cv::minMaxLoc(room.truth, nullptr, &nearest);
  // Unknown pixels are left out explicitly, as their 0 would otherwise pass for very far. With the
  // person at 79 and behindBy at 25, only disparities up to 54 count.
  const cv::Mat1b far =
      (room.truth > 0) & (room.truth <= scene.disparity - placement.behindBy) & ~nearPerson;
  scene.behind = far & textured;
  // Left column x matches right column x - disparity, which can fall off the view when x is below
  // the room's largest disparity. A maximum of 40.3 clears columns 0 to 40.
  scene.behind.colRange(0, std::min(width, static_cast<int>(std::ceil(nearest)))).setTo(0);
  return scene;
}

Room TiltedPlane(const cv::Mat3b& picture, cv::Size size, float farthest, float nearest) {
  // The right view reads up to the largest disparity beyond the left view's last column. The extra
  // columns give it real picture there instead of a repeated edge.
  const int reach = static_cast<int>(std::ceil(std::max(farthest, nearest))) + 1;
  cv::Mat3b wide;
  cv::resize(picture, wide, {size.width + reach, size.height}, 0, 0, cv::INTER_AREA);
  Room room;
  room.left = wide.colRange(0, size.width).clone();
  room.truth.create(size);
  cv::Mat1f fromX(size), fromY(size);
  for (int y = 0; y < size.height; ++y) {
    const float disparity =
        farthest + (nearest - farthest) * static_cast<float>(y) / std::max(size.height - 1, 1);
    room.truth.row(y).setTo(disparity);
    for (int x = 0; x < size.width; ++x) {
      // right(x, y) shows what left(x + disparity, y) shows.
      fromX(y, x) = static_cast<float>(x) + disparity;
      fromY(y, x) = static_cast<float>(y);
    }
  }
  cv::remap(wide, room.right, fromX, fromY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  return room;
}

cv::Mat AsDelivered(const cv::Mat& upright, int degree) {
  // The complement undoes the turn of AsUpright: a degree of 90 turns by 270 here and by 90 there.
  // The modulo maps 360 back to 0.
  return Turned(upright, (360 - degree) % 360);
}

cv::Mat AsUpright(const cv::Mat& delivered, int degree) { return Turned(delivered, degree % 360); }

// `size` is that of the upright picture, before its sides swap. For degree 270 the turn is 90, so
// in a 700 x 500 picture the corner (0, 0) goes to (499, 0).
cv::Point AsDelivered(cv::Point upright, cv::Size size, int degree) {
  switch ((360 - degree) % 360) {  // Turned clockwise by this.
    case 90:
      return {size.height - 1 - upright.y, upright.x};
    case 180:
      return {size.width - 1 - upright.x, size.height - 1 - upright.y};
    case 270:
      return {upright.y, size.width - 1 - upright.x};
    default:
      return upright;
  }
}

PhoneCameras::PhoneCameras(const cv::Mat3b& left, const cv::Mat3b& right, double noise,
                           uint32_t seed, int degree)
    : left_(left), right_(right), seed_(seed), degree_(degree) {
  cv::RNG random(seed);
  const cv::Size size = left.size() + cv::Size(kFieldMargin, kFieldMargin);
  for (int f = 0; f < kFields; ++f) {
    // Signed 16-bit samples keep the negative half of the noise, and the added margin leaves room
    // for the shifting offsets.
    cv::Mat& field = fields_.emplace_back(size, CV_16SC3);
    random.fill(field, cv::RNG::NORMAL, 0, noise);
  }
}

cv::Mat3b PhoneCameras::Delivered(const cv::Mat3b& view, double exposure, int index,
                                  int camera) const {
  const uint32_t draw = Mixed(seed_, index, camera);
  const cv::Mat& field = fields_[draw % kFields];
  // Separate bits of the draw choose the field and the two offsets. Each offset is at most 63, so
  // the cut stays inside a field that is 64 larger than the first left view.
  const cv::Rect offset(static_cast<int>((draw >> 8) % kFieldMargin),
                        static_cast<int>((draw >> 16) % kFieldMargin), view.cols, view.rows);
  cv::Mat3b frame;
  cv::Mat wide;
  // The exposure is applied in 16 bits and the sum is clipped only once, at the end: 200 at
  // exposure 1.5 is 300, and noise of -60 still brings it to 240. The noise itself is not scaled
  // by the exposure.
  view.convertTo(wide, CV_16SC3, exposure);
  cv::add(wide, field(offset), frame, cv::noArray(), CV_8UC3);
  return AsDelivered(frame, degree_);
}

FramePair PhoneCameras::Frame(int index, double leftExposure, double rightExposure) const {
  return Frame(index, left_, right_, leftExposure, rightExposure);
}

FramePair PhoneCameras::Frame(int index, const cv::Mat3b& left, const cv::Mat3b& right,
                              double leftExposure, double rightExposure) const {
  // A larger view could make the cut in Delivered reach beyond the noise field.
  assert(left.cols <= left_.cols && left.rows <= left_.rows);
  assert(right.cols <= right_.cols && right.rows <= right_.rows);
  return {ToCameraFormat(Delivered(left, leftExposure, index, 0)),
          ToCameraFormat(Delivered(right, rightExposure, index, 1))};
}

const Room& FramedAloeRoom() {
  static const Room room = [] {
    const Room full = AloeRoom();
    return full.empty() ? full : Framed(full, {680, 590}, 5, 40);
  }();
  return room;
}

const ClipRooms& FollowRooms() {
  static const ClipRooms rooms = [] {
    // Framing divides by measurements of the room, so absent photographs are caught before
    // anything is derived from them.
    if (FramedAloeRoom().empty()) return ClipRooms();
    ClipRooms made;
    made.aloe = FramedAloeRoom();
    cv::Mat3b mirrored;
    cv::flip(made.aloe.left, mirrored, 1);
    made.plane = TiltedPlane(mirrored, made.aloe.size(), 5, 20);
    return made;
  }();
  return rooms;
}

namespace {

// A room with nobody in it, scored nowhere.
std::shared_ptr<const PersonScene> Empty(const Room& room) {
  // The views share their pixels with `room`, and the three masks share one zero matrix, so the
  // scene is to be read only. Empty masks make BlurredShare return NaN for these frames.
  auto scene = std::make_shared<PersonScene>();
  scene->left = room.left;
  scene->right = room.right;
  scene->truth = room.truth;
  scene->person = cv::Mat1b::zeros(room.size());
  scene->core = scene->person;
  scene->behind = scene->person;
  scene->face = {room.size().width / 2, room.size().height / 2};
  return scene;
}

// The person of WithPerson 40 px nearer than what they hide.
std::shared_ptr<const PersonScene> PersonNearerBy40(const Room& room) {
  return std::make_shared<PersonScene>(WithPerson(room, {.nearerBy = 40}));
}

}  // namespace

Clip WalkClip(const Room& room) {
  constexpr float kNearerAtFirst = 15;
  constexpr float kNearerAtLast = 60;
  constexpr double kLargerAtLast = 1.6;
  constexpr int kSteps = kWalkEnds - kWalkStarts;
  // The start is measured once and the walk adds up to 45 to it, so the disparity grows steadily
  // instead of following whatever the growing person covers.
  const float first = WithPerson(room, {.nearerBy = kNearerAtFirst}).disparity;
  // Frames come in order, so only the latest step is kept.
  struct Latest {
    std::mutex lock;
    int step = -1;
    std::shared_ptr<const PersonScene> scene;
  };
  // Copies of a std::function copy its captures; the shared pointer makes them all use one cache
  // and one lock.
  auto latest = std::make_shared<Latest>();
  return {kWalkFrames, [=, &room](int frame) {
            // Frames up to 60 share step 0 and frames from 180 on share step 120, so the still
            // parts build their scene once. Frame 120 is step 60: scale 1.3 and 22.5 pixels nearer
            // than at the start, before rounding.
            const int step = std::clamp(frame - kWalkStarts, 0, kSteps);
            const std::scoped_lock held(latest->lock);
            if (latest->step != step) {
              const double progress = static_cast<double>(step) / kSteps;
              Placement placement;
              placement.disparity = std::round(first + static_cast<float>(progress) *
                                                           (kNearerAtLast - kNearerAtFirst));
              placement.scale = 1 + progress * (kLargerAtLast - 1);
              latest->scene = std::make_shared<PersonScene>(WithPerson(room, placement));
              latest->step = step;
            }
            // The returned pointer keeps its scene alive after a later frame replaces it in the
            // cache.
            return latest->scene;
          }};
}

Clip CutClip(const Room& before, const Room& after) {
  // Both scenes are made up front, so each call merely picks one: frame 89 is still empty and
  // frame 90 has the person. The clip does not refer to the Room objects afterwards.
  const std::shared_ptr<const PersonScene> empty = Empty(before);
  const std::shared_ptr<const PersonScene> person = PersonNearerBy40(after);
  return {kCutFrames, [=](int frame) { return frame < kCutAt ? empty : person; }};
}

Clip NoiseClip(const Room& room) {
  const std::shared_ptr<const PersonScene> person = PersonNearerBy40(room);
  // Null tells the consumer to put noise in both cameras; the first frame with a scene is 90.
  return {kNoiseFrames, [=](int frame) { return frame < kSceneAppears ? nullptr : person; }};
}

cv::Mat3b NoiseView(cv::Size size, uint32_t seed, int index, int camera) {
  // Grain of about two pixels, as a sensor's own gives in the dark once it is demosaiced and
  // denoised: fine enough to be nothing, coarse enough for features to be found in it.
  constexpr double kGrain = 2, kMean = 60, kDeviation = 20;
  // The added 2 gives the mix another input than Delivered uses for the same frame and camera.
  cv::RNG random(Mixed(seed, index, camera + 2));
  cv::Mat1f noise(size);
  random.fill(noise, cv::RNG::NORMAL, 0, 1);
  cv::GaussianBlur(noise, noise, {0, 0}, kGrain);
  cv::Scalar mean, deviation;
  cv::meanStdDev(noise, mean, deviation);
  cv::Mat1b grey;
  // Blurring shrinks the noise's spread, so it is measured and stretched back: the measured mean
  // maps to 60 and one deviation above it to 80. Values beyond 0 to 255 are clipped.
  noise.convertTo(grey, CV_8U, kDeviation / deviation[0],
                  kMean - mean[0] * kDeviation / deviation[0]);
  cv::Mat3b view;
  cv::cvtColor(grey, view, cv::COLOR_GRAY2BGR);
  return view;
}

cv::Mat1b BlurredPixels(const ImageRecord& out, const ImageRecord& in) {
  cv::Mat change;
  cv::absdiff(image::AsMat(image::PlaneOf(out, 0)), image::AsMat(image::PlaneOf(in, 0)), change);
  // The mean is taken in floating point because the limit is fractional. Over 25 pixels the
  // changes must add up to more than 37.5, so a lone change of 38 marks every pixel whose window
  // holds it.
  change.convertTo(change, CV_32F);
  cv::blur(change, change, {5, 5});
  return change > kBlurredChange;
}

double BlurredShare(const ImageRecord& out, const ImageRecord& in, const cv::Mat1b& mask) {
  const int count = cv::countNonZero(mask);
  // NaN keeps an unscored frame apart from a true share of 0, and it fails every `<=` test on it.
  if (count == 0) return std::nan("");
  return static_cast<double>(cv::countNonZero(BlurredPixels(out, in) & mask)) / count;
}

}  // namespace nimbrel::test
