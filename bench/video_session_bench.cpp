// Video sessions through the exports on the photographed aloe room, paced at 30 frames a second
// with sensor noise, as a user holds a phone, and scored as the user sees them. Every clip is held
// to two bars on each scored frame: what the user focused on stays sharp (at most 5 % of it
// blurred) and the textured room 25 pixels of disparity or more behind it is blurred (at most 10 %
// of it left sharp). The clips are the rows of the table in Clips(); a clip is a row and its maker:
//
//   still     a person in front of the room, held still for six seconds, with five noise seeds:
//             both bars on at least 95 % of frames 30 to 179, and as means over them;
//   exposure  the same, while both cameras fall to 60 % of their luma for two seconds, the
//             auxiliary one two frames behind, from the frame after each update request (1, 30
//             and 60): both bars on every frame from one second after the step to the end;
//   pan       the room alone at 1280 x 720 for ten seconds, the window moving 0.2 pixels a frame
//             so that new content enters on the right, focused on the pot. Kept sharp is what lies
//             at the pot's depth away from its outline; both bars as means from the second second
//             on and on at least 90 % of those frames. Beside them, over the frame and in each
//             half of it, outside the band that the right camera does not see, the share of all
//             that lies at the pot's depth that is blurred in the last second is within 3 points
//             of the share in the fourth and fifth, once the map has settled after the last
//             update; the share is printed second by second;
//   walk      a person 15 pixels of disparity nearer than what they hide, still to frame 60, then
//             walking until 60 pixels nearer and 1.6 times larger at frame 180, still to frame 240,
//             upright and at a turn of 90: both bars on at least 90 % of frames 90 to the end, and
//             as means over the last second;
//   cut       a tilted plane with nobody in it for three seconds, then the room with a person 40
//             pixels nearer, to frame 240, at turns of 90 and 270: both bars on at least 90 % of
//             the frames from one second after the cut, and as means over them;
//   noise     three seconds of noise in both cameras, as a hand over the lenses or a dark room
//             gives, then the room with a person 40 pixels nearer, to frame 180, upright: both
//             bars as means from one second after the scene appears.
//
// The walk, the cut and the noise are framed at 680 x 590, the application focusing on the face of
// the frame before.
//
//   video_session_bench [still] [exposure] [pan] [walk] [cut] [noise]
//                                            the clips named; all of them without arguments
//   video_session_bench --pan-over <folder>  the pan over a pair of left.png, right.png and
//                                            truth.png, stretched to the frame and focused on
//                                            its largest surface at one depth
//
// Prints every figure and exits 1 when one misses its bar. The photographs come from
// scripts/fetch_photos.sh and scripts/fetch_portrait.sh.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "support/photo_scene.h"

namespace nimbrel {
namespace {

constexpr int kPerSecond = 30;
constexpr double kNoise = 2;  // Standard deviation, in levels.
constexpr int kLevel = 80;

constexpr double kBlurredKept = 0.05;   // Largest share of what is kept sharp that may be blurred.
constexpr double kSharpBehind = 0.10;   // Largest share of the room behind that may stay sharp.
constexpr float kBehindBy = 25;         // Pixels of disparity behind the focus that count as room.
constexpr double kFocusTolerance = 4;   // Pixels of disparity that count as the focused depth.
constexpr double kKeptInset = 0.015;    // Of the width: the outline that the scores keep off.
constexpr double kBehindMargin = 0.04;  // Of the width: how far the room behind keeps off it.

bool allHeld = true;

void Report(const std::string& figure, double value, bool holds, const char* bar) {
  std::printf("%-5s %s %.3g (%s)\n", holds ? "ok" : "SHORT", figure.c_str(), value, bar);
  allHeld = allHeld && holds;
}

// ---- Clips

// What the output of a frame must show, in the frame's coordinates: `kept` sharp and `behind`
// blurred; `watched` are areas whose blurred share a clip follows over time.
struct Expected {
  cv::Mat1b kept;
  cv::Mat1b behind;
  std::vector<cv::Mat1b> watched;
};

// A clip as the phone films it. `frame` is called on another thread than the rest, and ahead.
struct Film {
  cv::Size size;   // As the sensor delivers it.
  int degree = 0;  // The sensor's turn.
  int level = kLevel;
  std::function<test::FramePair(int)> frame;
  std::function<cv::Point(int)> focus;  // Where the application focuses for that frame.
  std::function<Expected(int)> expected;
  std::vector<std::string> watchedNames;
};

// Which frames a bar scores: from `from` up to `to`; a `from` below 0 and a `to` of 0 or below
// count back from the end (kEnd: up to the last frame). Both bars hold on at least `frameShare` of
// them (1: on every one; 0: not asked), and as means over them when `means`.
struct Bar {
  int from = 0;
  int to = 0;
  double frameShare = 0;
  bool means = false;
};

// The watched areas of the last second are within kDriftPoints of the two seconds from `settled`.
struct Drift {
  int settled = 0;
};
constexpr double kDriftPoints = 3;

struct Clip {
  const char* group;  // The name on the command line.
  std::string name;
  std::vector<uint32_t> seeds;
  int frames;
  std::function<Film(uint32_t seed)> film;
  std::vector<Bar> bars;
  std::optional<Drift> drift = std::nullopt;
};

// ---- A person in front of the room

constexpr float kPersonNearerThanTheRoom = 54;

// A room 700 pixels wide, with the person standing in front of its left half, 54 pixels of
// disparity nearer than the farthest part of the room.
const test::PersonScene& PersonInRoom() {
  static const test::PersonScene scene = [] {
    const test::Room aloe = test::AloeRoom();
    // Without the front of the table, which would be nearer than the person standing on it.
    const test::Room upper = test::Cropped(aloe, {0, 0, aloe.size().width, 900});
    const test::Room room = test::Framed(upper, {700, 500}, 5, 30);
    test::Placement placement;
    placement.heightShare = 0.6;
    placement.centre = {room.size().width * 3 / 10, room.size().height * 7 / 10};
    placement.nearerBy = 0;
    placement.behindBy = kBehindBy;
    const float under = test::WithPerson(room, placement).disparity;
    placement.nearerBy =
        std::max(1.f, test::RangeOf(room.truth).farthest + kPersonNearerThanTheRoom - under);
    const test::PersonScene placed = test::WithPerson(room, placement);
    std::printf(
        "      a person at %.0f pixels of disparity in front of a room of %.0f to %.0f, "
        "%d x %d\n",
        placed.disparity, placed.room.farthest, placed.room.nearest, room.size().width,
        room.size().height);
    return placed;
  }();
  return scene;
}

struct Exposure {
  int from = -1;  // The first frame of the main camera at the lower exposure.
  static constexpr int kLength = 2 * kPerSecond;
  static constexpr int kAuxiliaryLag = 2;
  static constexpr double kFactor = 0.6;

  double Of(int frame, int lag) const {
    return from >= 0 && frame >= from + lag && frame < from + lag + kLength ? kFactor : 1;
  }
};

Film PersonFilm(uint32_t seed, Exposure exposure = {}) {
  const test::PersonScene& scene = PersonInRoom();
  const auto cameras = std::make_shared<test::PhoneCameras>(scene.left, scene.right, kNoise, seed);
  Film film;
  film.size = scene.left.size();
  film.frame = [cameras, exposure](int i) {
    return cameras->Frame(i, exposure.Of(i, 0), exposure.Of(i, Exposure::kAuxiliaryLag));
  };
  film.focus = [&scene](int) { return scene.face; };
  film.expected = [&scene](int) { return Expected{scene.core, scene.behind, {}}; };
  return film;
}

// ---- The pan

const cv::Size kPanSize = {1280, 720};
constexpr int kPanFrames = 10 * kPerSecond;
constexpr double kPanPerFrame = 0.2;  // Pixels.

// Outside the band along the left edge that the right camera does not see.
cv::Mat1b SeenOnly(cv::Mat1b mask, int unseen) {
  mask.colRange(0, std::min(unseen, mask.cols)).setTo(0);
  return mask;
}

cv::Mat1b Disc(int radius) {
  return cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * radius + 1, 2 * radius + 1});
}

// A room to pan over, wider than the frame by the pan's travel, and the point of it on which the
// application keeps its focus.
struct PanRoom {
  std::string name;
  test::Room room;
  cv::Point focus;
};

// What the pan expects of the whole room, focused at `focused`: sharp what lies at that depth away
// from its outline; blurred the textured room kBehindBy or more behind it and away from what lies
// at the focused depth; watched all that lies at that depth.
struct PanTruth {
  cv::Mat1b atFocus;
  cv::Mat1b kept;
  cv::Mat1b behind;
};

cv::Mat1b KeptAt(const cv::Mat1f& truth, float focused, cv::Mat1b* atFocus = nullptr) {
  const cv::Mat1b at = cv::abs(truth - focused) <= kFocusTolerance;
  cv::Mat1b kept;
  cv::erode(at, kept, Disc(static_cast<int>(std::lround(kKeptInset * kPanSize.width))));
  if (atFocus != nullptr) *atFocus = at;
  return kept;
}

PanTruth PanTruthOf(const test::Room& room, float focused) {
  PanTruth pan;
  pan.kept = KeptAt(room.truth, focused, &pan.atFocus);
  cv::Mat1f luma, mean, square;
  cv::Mat1b grey;
  cv::cvtColor(room.left, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(luma, CV_32F);
  constexpr int kTextureWindow = 7;
  cv::blur(luma, mean, {kTextureWindow, kTextureWindow});
  cv::blur(luma.mul(luma), square, {kTextureWindow, kTextureWindow});
  const cv::Mat1b textured =
      square - mean.mul(mean) >= test::kTexturedDeviation * test::kTexturedDeviation;
  cv::Mat1b nearKept;
  cv::dilate(pan.atFocus, nearKept,
             Disc(static_cast<int>(std::lround(kBehindMargin * kPanSize.width))));
  pan.behind = (room.truth > 0) & (room.truth <= focused - kBehindBy) & ~nearKept & textured;
  return pan;
}

int PanTravel() { return static_cast<int>(std::ceil(kPanPerFrame * kPanFrames)) + 2; }

const PanRoom& AloePan() {
  static const PanRoom pan = [] {
    const test::Room room =
        test::Framed(test::AloeRoom(), {kPanSize.width + PanTravel(), kPanSize.height}, 5, 30);
    // The pot, at the bottom right of the middle.
    return PanRoom{"the pot", room, {room.size().width * 63 / 100, room.size().height * 85 / 100}};
  }();
  return pan;
}

// A pair of a folder stretched to the pan's frame, focused on the largest surface at one depth,
// as on a shelf: of the points whose depth keeps the most pixels sharp, the one nearest the middle.
PanRoom PanOver(const std::filesystem::path& folder) {
  PanRoom pan;
  pan.name = folder.filename().string();
  if (pan.name.empty()) pan.name = folder.parent_path().filename().string();
  const test::Room photographed = test::MiddleburyRoom(folder);
  if (photographed.empty()) return pan;
  pan.room = test::Resized(photographed, {kPanSize.width + PanTravel(), kPanSize.height});
  const test::DisparityRange range = test::RangeOf(pan.room.truth);
  int most = -1;
  cv::Mat1b best;
  for (float depth = std::ceil(range.farthest); depth <= range.nearest; depth += 1) {
    const cv::Mat1b kept = KeptAt(pan.room.truth, depth);
    const int count = cv::countNonZero(kept);
    if (count > most) {
      most = count;
      best = kept;
    }
  }
  const cv::Point middle = {pan.room.size().width / 2, pan.room.size().height / 2};
  std::vector<cv::Point> points;
  cv::findNonZero(best, points);
  pan.focus = *std::ranges::min_element(points, {}, [&](cv::Point point) {
    const cv::Point off = point - middle;
    return off.dot(off);
  });
  return pan;
}

Film PanFilm(const PanRoom& pan, uint32_t seed) {
  const test::Room& room = pan.room;
  const float focused = room.truth(pan.focus);
  const auto truth = std::make_shared<const PanTruth>(PanTruthOf(room, focused));
  double nearest = 0;
  cv::minMaxLoc(room.truth, nullptr, &nearest);
  const int unseen = static_cast<int>(std::ceil(nearest));
  std::printf("      pan: %s at %.0f pixels of disparity in a room of %.0f to %.0f\n",
              pan.name.c_str(), focused, test::RangeOf(room.truth).farthest,
              test::RangeOf(room.truth).nearest);

  const auto cameras = std::make_shared<test::PhoneCameras>(room.left, room.right, kNoise, seed);
  const auto offset = [](int frame) { return kPanPerFrame * frame; };
  Film film;
  film.size = kPanSize;
  film.level = 100;
  film.frame = [&room = pan.room, cameras, offset](int i) {
    const test::Room window = test::Window(room, kPanSize.width, offset(i));
    return cameras->Frame(i, window.left, window.right);
  };
  // The application keeps its focus on the same point of the room.
  film.focus = [focus = pan.focus, offset](int i) {
    return cv::Point{focus.x - static_cast<int>(std::lround(offset(i))), focus.y};
  };
  film.expected = [truth, offset, unseen](int i) {
    const cv::Matx23d shift(1, 0, offset(i), 0, 1, 0);
    const auto framed = [&](const cv::Mat1b& mask) {
      cv::Mat1b out;
      cv::warpAffine(mask, out, shift, kPanSize, cv::INTER_NEAREST | cv::WARP_INVERSE_MAP);
      return SeenOnly(out, unseen);
    };
    const cv::Mat1b atFocus = framed(truth->atFocus);
    const int half = kPanSize.width / 2;
    std::vector<cv::Mat1b> watched = {atFocus, cv::Mat1b::zeros(kPanSize),
                                      cv::Mat1b::zeros(kPanSize)};
    for (int side = 0; side < 2; ++side) {
      atFocus.colRange(side * half, (side + 1) * half)
          .copyTo(watched[1 + side].colRange(side * half, (side + 1) * half));
    }
    return Expected{framed(truth->kept), framed(truth->behind), std::move(watched)};
  };
  film.watchedNames = {"whole frame", "left half", "right half"};
  return film;
}

// ---- A scene that changes under the phone

// A clip of the test scenes filmed at a turn of the sensor. The application focuses on the face
// of the frame before, as it would from its own detector, and on the last scene's face before the
// first. Frames of noise score nothing.
Film ClipFilm(const test::Clip& clip, int degree, uint32_t seed) {
  struct Shown {
    std::vector<std::shared_ptr<const test::PersonScene>> scenes;  // Until scored.
    std::vector<std::optional<cv::Point>> faces;                   // Delivered; none on noise.
    cv::Point lastFace;
  };
  const auto shown = std::make_shared<Shown>();
  shown->scenes.resize(clip.frames);
  shown->faces.resize(clip.frames);
  const std::shared_ptr<const test::PersonScene> last = clip.sceneAt(clip.frames - 1);
  const cv::Size upright = last->left.size();
  shown->lastFace = test::AsDelivered(last->face, upright, degree);
  const auto cameras =
      std::make_shared<test::PhoneCameras>(last->left, last->right, kNoise, seed, degree);

  Film film;
  film.size = degree == 90 || degree == 270 ? cv::Size{upright.height, upright.width} : upright;
  film.degree = degree;
  // Each frame's scene is written before the frame is delivered and read only after.
  film.frame = [clip, shown, cameras, upright, degree, seed](int i) {
    const std::shared_ptr<const test::PersonScene> scene = clip.sceneAt(i);
    shown->scenes[i] = scene;
    if (!scene) {
      return cameras->Frame(i, test::NoiseView(upright, seed, i, 0),
                            test::NoiseView(upright, seed, i, 1));
    }
    shown->faces[i] = test::AsDelivered(scene->face, upright, degree);
    return cameras->Frame(i, scene->left, scene->right);
  };
  film.focus = [shown](int i) {
    for (int before = i - 1; before >= 0; --before) {
      if (shown->faces[before]) return *shown->faces[before];
    }
    return shown->lastFace;
  };
  film.expected = [shown, degree](int i) {
    const std::shared_ptr<const test::PersonScene> scene = std::move(shown->scenes[i]);
    if (!scene) return Expected{};
    return Expected{
        test::AsDelivered(scene->core, degree), test::AsDelivered(scene->behind, degree), {}};
  };
  return film;
}

// ---- The table

constexpr int kEnd = 0;  // As `to` of a bar: up to the last frame.

Clip PanClip(std::string name, std::function<Film(uint32_t)> film) {
  // The map is sharpest just after an update, which starts its temporal blends afresh, and takes
  // about two thirds of a second to settle; the last update is at frame 59. A drift shows against
  // the frames after that.
  return {.group = "pan",
          .name = std::move(name),
          .seeds = {1},
          .frames = kPanFrames,
          .film = std::move(film),
          .bars = {{.from = kPerSecond, .to = kEnd, .frameShare = 0.9, .means = true}},
          .drift = Drift{3 * kPerSecond}};
}

// A clip of the test scenes at a turn of the sensor, made afresh for each seed.
Clip SceneClip(const char* group, int degree, int frames, std::function<test::Clip()> clip,
               std::vector<Bar> bars) {
  return {.group = group,
          .name = std::string(group) + " at turn " + std::to_string(degree),
          .seeds = {1},
          .frames = frames,
          .film = [clip = std::move(clip),
                   degree](uint32_t seed) { return ClipFilm(clip(), degree, seed); },
          .bars = std::move(bars)};
}

const std::vector<Clip>& Clips() {
  static const std::vector<Clip> clips = [] {
    constexpr int kSession = 6 * kPerSecond;
    std::vector<Clip> table;
    table.push_back(
        {.group = "still",
         .name = "still",
         .seeds = {1, 2, 3, 4, 5},
         .frames = kSession,
         .film = [](uint32_t seed) { return PersonFilm(seed); },
         .bars = {{.from = kPerSecond, .to = kEnd, .frameShare = 0.95, .means = true}}});
    for (int from : {1, 30, 60}) {
      table.push_back({.group = "exposure",
                       .name = "exposure step at frame " + std::to_string(from),
                       .seeds = {1},
                       .frames = kSession,
                       .film = [from](uint32_t seed) { return PersonFilm(seed, {from}); },
                       .bars = {{.from = from + kPerSecond, .to = kEnd, .frameShare = 1}}});
    }
    table.push_back(PanClip("pan", [](uint32_t seed) { return PanFilm(AloePan(), seed); }));
    // Static: the makers below read it long after the table is built.
    static const test::ClipRooms& rooms = test::FollowRooms();
    for (int degree : {0, 90}) {
      table.push_back(
          SceneClip("walk", degree, test::kWalkFrames, [&] { return test::WalkClip(rooms.aloe); },
                    {{.from = test::kWalkStarts + kPerSecond, .to = kEnd, .frameShare = 0.9},
                     {.from = -kPerSecond, .to = kEnd, .means = true}}));
    }
    for (int degree : {90, 270}) {
      table.push_back(SceneClip(
          "cut", degree, test::kCutFrames, [&] { return test::CutClip(rooms.plane, rooms.aloe); },
          {{.from = test::kCutAt + kPerSecond, .to = kEnd, .frameShare = 0.9, .means = true}}));
    }
    table.push_back(
        SceneClip("noise", 0, test::kNoiseFrames, [&] { return test::NoiseClip(rooms.aloe); },
                  {{.from = test::kSceneAppears + kPerSecond, .to = kEnd, .means = true}}));
    return table;
  }();
  return clips;
}

// ---- Running and scoring

struct FrameScore {
  double blurredKept = 0;
  double sharpBehind = 0;
  std::vector<double> watched;
};

// The share of the mask's pixels that are set in `pixels`; NaN for an empty mask.
double ShareOf(const cv::Mat1b& pixels, const cv::Mat1b& mask) {
  const int count = cv::countNonZero(mask);
  if (count == 0) return std::nan("");
  return static_cast<double>(cv::countNonZero(pixels & mask)) / count;
}

std::vector<FrameScore> Run(const Film& film, int frames) {
  test::VideoSession session({film.size.width, film.size.height});
  if (ZEB_PXBK_SetImageDegree_Front(session.handle, film.degree) != NIMBREL_OK) {
    std::printf("SHORT the session refused the turn %d\n", film.degree);
    allHeld = false;
  }
  session.request.level = film.level;
  const auto focus = [&](int i) {
    const cv::Point point = film.focus(i);
    session.FocusOn({point.x, point.y});
  };
  focus(0);
  std::vector<FrameScore> scores(frames);
  test::RunPaced(
      session, frames, film.frame,
      [&](int i, const test::FramePair& in, const test::TestImage& out) {
        if (i + 1 < frames) focus(i + 1);
        const Expected expected = film.expected(i);
        FrameScore& score = scores[i];
        const cv::Mat1b blurred = test::BlurredPixels(out, in.main);
        score.blurredKept = ShareOf(blurred, expected.kept);
        score.sharpBehind = 1 - ShareOf(blurred, expected.behind);
        for (const cv::Mat1b& area : expected.watched) {
          score.watched.push_back(ShareOf(blurred, area));
        }
      },
      kPerSecond);
  return scores;
}

void Score(const Clip& clip, uint32_t seed, const std::vector<FrameScore>& scores) {
  const int frames = static_cast<int>(scores.size());
  const std::string who =
      clip.name + (clip.seeds.size() > 1 ? ", seed " + std::to_string(seed) : "");
  for (const Bar& bar : clip.bars) {
    const int from = bar.from < 0 ? frames + bar.from : bar.from;
    const int to = bar.to <= 0 ? frames + bar.to : bar.to;
    const std::string span = "frames " + std::to_string(from) + "-" + std::to_string(to - 1);
    int holding = 0;
    double kept = 0;
    double behind = 0;
    int worstKept = from;
    int worstBehind = from;
    std::string missed;
    for (int i = from; i < to; ++i) {
      const FrameScore& score = scores[i];
      if (score.blurredKept <= kBlurredKept && score.sharpBehind <= kSharpBehind) {
        ++holding;
      } else if (missed.size() < 60) {
        missed.append(" ").append(std::to_string(i));
      }
      kept += score.blurredKept;
      behind += score.sharpBehind;
      if (score.blurredKept > scores[worstKept].blurredKept) worstKept = i;
      if (score.sharpBehind > scores[worstBehind].sharpBehind) worstBehind = i;
    }
    const int count = to - from;
    std::printf(
        "      %s, %s: %.1f %% of the kept blurred and %.1f %% of the room behind sharp as "
        "means, at most %.1f %% (frame %d) and %.1f %% (frame %d)%s%s\n",
        who.c_str(), span.c_str(), 100 * kept / count, 100 * behind / count,
        100 * scores[worstKept].blurredKept, worstKept, 100 * scores[worstBehind].sharpBehind,
        worstBehind, missed.empty() ? "" : "; short on frames", missed.c_str());
    if (bar.frameShare > 0) {
      const double share = static_cast<double>(holding) / count;
      const std::string limit = ">= " + std::to_string(bar.frameShare).substr(0, 4);
      Report(who + ": share of " + span + " with the kept sharp and the room behind blurred", share,
             share >= bar.frameShare, limit.c_str());
    }
    if (bar.means) {
      Report(who + ": mean share of the kept blurred over " + span, kept / count,
             kept / count <= kBlurredKept, "<= 0.05");
      Report(who + ": mean share of the room behind sharp over " + span, behind / count,
             behind / count <= kSharpBehind, "<= 0.1");
    }
  }
}

// For each watched area: the mean share blurred in the second second, in the two seconds from
// `settled` and in the last second, held to the bar against the settled seconds.
void ScoreDrift(const Clip& clip, const Film& film, const std::vector<FrameScore>& scores,
                const Drift& drift) {
  const int frames = static_cast<int>(scores.size());
  for (size_t area = 0; area < film.watchedNames.size(); ++area) {
    const auto mean = [&](int from, int to) {
      double sum = 0;
      for (int i = from; i < to; ++i) sum += scores[i].watched[area];
      return sum / (to - from);
    };
    const double second = mean(kPerSecond, 2 * kPerSecond);
    const double steady = mean(drift.settled, drift.settled + 2 * kPerSecond);
    const double late = mean(frames - kPerSecond, frames);
    const std::string name = clip.name + ", " + film.watchedNames[area];
    std::string seconds;
    for (int from = 0; from + kPerSecond <= frames; from += kPerSecond) {
      seconds.append(" ").append(std::to_string(std::lround(100 * mean(from, from + kPerSecond))));
    }
    std::printf("      %s: %% of the focused depth blurred, second by second:%s\n", name.c_str(),
                seconds.c_str());
    std::printf(
        "      %s: %.1f %% of the focused depth blurred in the second second, %.1f %% in the "
        "two seconds from frame %d, %.1f %% in the last (%+.1f points on the second second)\n",
        name.c_str(), 100 * second, 100 * steady, drift.settled, 100 * late, 100 * (late - second));
    Report(name + ": points more blurred in the last second than in the settled seconds",
           100 * (late - steady), 100 * (late - steady) <= kDriftPoints, "<= 3");
  }
}

void RunClip(const Clip& clip) {
  for (uint32_t seed : clip.seeds) {
    const Film film = clip.film(seed);
    const std::vector<FrameScore> scores = Run(film, clip.frames);
    Score(clip, seed, scores);
    if (clip.drift) ScoreDrift(clip, film, scores, *clip.drift);
  }
}

}  // namespace
}  // namespace nimbrel

int main(int argc, char** argv) {
  using namespace nimbrel;
  if (test::AloeRoom().empty() || test::PortraitCutOut().empty()) {
    std::printf("Run scripts/fetch_photos.sh and scripts/fetch_portrait.sh first.\n");
    return 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--pan-over") == 0) {
    static const PanRoom room = PanOver(argv[2]);
    if (room.room.empty()) {
      std::printf("No left.png, right.png and truth.png in %s.\n", argv[2]);
      return 1;
    }
    RunClip(PanClip("pan over " + room.name, [](uint32_t seed) { return PanFilm(room, seed); }));
    return allHeld ? 0 : 1;
  }
  const auto wanted = [&](const char* group) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], group) == 0) return true;
    }
    return false;
  };
  for (const Clip& clip : Clips()) {
    if (wanted(clip.group)) RunClip(clip);
  }
  return allHeld ? 0 : 1;
}
