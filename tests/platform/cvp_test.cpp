/*
 * Runs the stereo matcher on made-up pairs whose disparities are known, and checks a rotation and
 * a scaling function. Rig owns a session, its buffers and one pair; Run starts the session,
 * submits a frame, stops the session to wait for it, and then unpacks the tiled outputs into plain
 * images that the tests compare. The memory test bypasses the session and calls the matcher
 * directly in child processes, which report through their exit codes.
 */
#include "platform/cvp/cvp.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "platform/cvp/dfs_matcher.h"
#include "platform/fastcv/fastcv.h"
#include "runner/faults.h"
#include "support/scenes.h"

namespace nimbrel {
namespace {

using test::Near;
using test::TestPlane;

constexpr Size kSize = {120, 48};
constexpr int kFar = 6;
constexpr int kNear = 18;
const cv::Rect kNearArea(60, 12, 30, 24);
// On the right the square spans columns 42 to 71, which hides the wall's left-view columns 48 to
// 77. The left square itself starts at 60, so columns 48 to 59 are seen on the left only, and
// these four lie in their middle.
const cv::Rect kHiddenArea(52, 18, 4, 12);  // Background that the near square covers on the right.

// A session, its buffers and a pair that shows a square in front of a wall.
class Rig {
 public:
  explicit Rig(DfsConfig config) {
    // Allocate fills in the layout along with the buffer, and the matcher needs both layouts
    // before it is set up. The output sizes are known only after that, so the output buffers come
    // last.
    config.left = Allocate(left_).info;
    config.right = Allocate(right_).info;
    DfsOutputBytes bytes;
    dfs_ = cvpInitDfs(session_, &config, &bytes, 10, Done, &dfsCookie_);
    outputs_ = {cvpMemAlloc(session_, bytes.disparity, nullptr),
                cvpMemAlloc(session_, bytes.mask, nullptr)};

    cv::Mat1b wall;
    cv::Mat1b square;
    cv::extractChannel(test::MakeTexture({kSize.width + kFar, kSize.height}, 1), wall, 0);
    cv::extractChannel(test::MakeTexture({kNearArea.width, kNearArea.height}, 2), square, 0);
    // Left column x shows wall column x, and right column x shows wall column x + 6, so the wall
    // has disparity 6. The headers already have the size and type of the source, so copyTo writes
    // into the session's buffers and allocates nothing.
    wall.colRange(0, kSize.width).copyTo(MatOf(left_));
    wall.colRange(kFar, wall.cols).copyTo(MatOf(right_));
    square.copyTo(MatOf(left_)(kNearArea));
    square.copyTo(MatOf(right_)(kNearArea - cv::Point(kNear, 0)));
  }

  ~Rig() {
    // Must come first: stopping waits for a submitted frame, which would otherwise still be using
    // the buffers freed below.
    cvpStopSession(session_);
    for (CvpBuffer b : {left_.buffer, right_.buffer, outputs_.disparity, outputs_.mask}) {
      cvpMemFree(session_, b);
    }
    cvpDeInitDfs(dfs_);
    cvpDeleteSession(session_);
  }

  CvpSession* session() const { return session_; }
  bool configured() const { return dfs_ != nullptr; }
  int calls() const { return frame_.calls; }

  int32_t Submit() {
    return cvpDfs_Async(dfs_, &left_, &right_, 40, 50, &outputs_, &frame_.cookie);
  }

  // Stopping waits for the frame.
  void Run() {
    // A failed ASSERT leaves Run but not the calling test, which then goes on with planes that
    // were never filled.
    ASSERT_EQ(cvpStartSession(session_), 0);
    ASSERT_EQ(Submit(), 0);
    cvpStopSession(session_);
    ASSERT_EQ(frame_.calls, 1);
    for (int y = 0; y < kSize.height; ++y) {
      for (int x = 0; x < kSize.width; ++x) {
        const int w = kSize.width;
        // Disparities lie in tiles of 4 x 4 bytes. Pixel (5, 6) is in the second tile of the
        // second tile row: 480 + 16 + 8 + 1 = 505.
        disparity(y, x) = outputs_.disparity[y / 4 * 4 * w + x / 4 * 16 + y % 4 * 4 + x % 4];
        // A mask byte covers four pixels in each of two rows, and two bytes make a tile. Pixel (5,
        // 6) is in byte 60 + 2 + 1 = 63, at bit 1.
        const int bits = outputs_.mask[y / 4 * (w / 2) + x / 4 * 2 + y % 4 / 2];
        valid(y, x) = bits >> (x % 4 + 4 * (y % 2)) & 1;
      }
    }
  }

  cv::Mat1b disparity{image::ToCv(kSize)};
  cv::Mat1b valid{image::ToCv(kSize)};

 private:
  struct Frame {
    // Must stay the first member, because Done receives its address and casts it back to the
    // Frame.
    uint32_t cookie = 0;
    // Mutable because Done gets the cookie through a pointer to const.
    mutable int calls = 0;
  };

  static void Done(int32_t status, CvpDfs*, const DfsOutputs*, const uint32_t* dfsCookie,
                   const uint32_t* frameCookie) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(*dfsCookie, 77u);
    ++reinterpret_cast<const Frame*>(frameCookie)->calls;
  }

  static cv::Mat MatOf(const CvpImage& image) {
    return image::Image_ToMatHeader(image.buffer, kSize, image.info.stride, CV_8U);
  }

  CvpImage& Allocate(CvpImage& image) {
    cvpQueryImageInfo(kCvpFormatGray, kSize.width, kSize.height, &image.info);
    image.buffer =
        cvpMemAlloc(session_, image.info.partBytes[0] + image.info.partBytes[1], nullptr);
    return image;
  }

  // Initialised before the constructor's body runs, which allocates from it.
  CvpSession* session_ = cvpCreateSession(nullptr, nullptr);
  CvpDfs* dfs_ = nullptr;
  CvpImage left_;
  CvpImage right_;
  DfsOutputs outputs_;
  uint32_t dfsCookie_ = 77;
  Frame frame_;
};

DfsConfig Checked(uint32_t maxDisparity) {
  DfsConfig config;
  config.maxDisparity = maxDisparity;
  config.occlusionMaskEnable = config.medianFilterEnable = 1;
  return config;
}

double ShareOf(const cv::Mat& flags) { return 1.0 * cv::countNonZero(flags) / flags.total(); }

TEST(Cvp, FindsBothLayersAndMasksWhatOnlyTheLeftCameraSees) {
  Rig rig(Checked(24));
  rig.Run();
  EXPECT_GT(ShareOf(rig.disparity(kNearArea) == kNear), 0.8);
  // These columns lie less than 24 from the edge, so part of their search falls outside the right
  // image, and the wall must be found all the same.
  EXPECT_GT(ShareOf(rig.disparity.colRange(kFar + 1, 24) == kFar), 0.95) << "the left border";
  EXPECT_LT(ShareOf(rig.valid(kHiddenArea)), 0.5);
  // Columns below 6 have no counterpart on the right, since x - 6 is negative.
  EXPECT_LT(ShareOf(rig.valid.colRange(0, kFar - 2)), 0.5);
  // Without filling, a pixel marked invalid also has disparity 0.
  EXPECT_EQ(ShareOf((rig.valid == 0) & (rig.disparity != 0)), 0);
}

TEST(Cvp, StaysWithinTheSearchThatTheOffsetMoves) {
  // The search covers 12 disparities from the offset on, and the output is relative to the offset.
  // Offset 12 reaches the square, stored as 18 - 12 = 6, while offsets 4 and -3 reach the wall,
  // stored as 2 and 9. The extreme values reach neither layer and must not overflow into a match.
  for (const int offset : {0, 4, 12, -3, INT32_MAX, INT32_MIN}) {
    DfsConfig config = Checked(12);
    config.disparityOffset = offset;
    Rig rig(config);
    rig.Run();
    EXPECT_EQ(ShareOf(rig.disparity >= 12), 0) << offset;
    if (offset == 12) {
      EXPECT_GT(ShareOf(rig.disparity(kNearArea) == kNear - offset), 0.8);
    } else if (offset >= -3 && offset <= 4) {
      EXPECT_GT(ShareOf(rig.disparity.colRange(10, 40) == kFar - offset), 0.95) << offset;
    } else {
      EXPECT_EQ(ShareOf(rig.valid), 0) << offset;
    }
  }
}

TEST(Cvp, FillsFromTheFartherSideOrSkipsTheChecksOnRequest) {
  DfsConfig config = Checked(24);
  config.occlusionFillingEnable = 1;
  Rig filling(config);
  filling.Run();
  // Filled pixels stay marked invalid in the mask, which is how they are picked out here. The
  // strip lies between the wall at 6 and the square at 18, so a mean near 6 shows which side was
  // used.
  const cv::Mat filled = filling.valid(kHiddenArea) == 0;
  EXPECT_NEAR(cv::mean(filling.disparity(kHiddenArea), filled)[0], kFar, 2);

  config.occlusionMaskEnable = 0;
  Rig unchecked(config);
  unchecked.Run();
  EXPECT_EQ(ShareOf(unchecked.valid), 1);
}

TEST(Cvp, SessionsDoNotDisturbEachOther) {
  Rig alone(Checked(24));
  alone.Run();
  Rig first(Checked(24));
  // A different search range, so that any state shared between the sessions would show in the
  // first result.
  Rig second(Checked(8));
  auto other = std::async(std::launch::async, [&] { second.Run(); });
  first.Run();
  other.get();
  EXPECT_TRUE(Near(first.disparity, alone.disparity));
}

TEST(Cvp, RefusesWithoutCallingBack) {
  EXPECT_FALSE(Rig(Checked(0)).configured());
  EXPECT_FALSE(Rig(Checked(257)).configured());

  Rig rig(Checked(24));
  // Made after the rig, so that the rig's own setup is unaffected, and gone again before the rig
  // is taken down.
  const test::FailNth failure(test::Resource::kThread, 0);
  EXPECT_NE(cvpStartSession(rig.session()), 0);
  EXPECT_NE(rig.Submit(), 0);
  EXPECT_EQ(rig.calls(), 0);
}

// The bytes of address space that this process has mapped.
size_t MappedBytes() {
  long pages = 0;
  FILE* const statm = std::fopen("/proc/self/statm", "r");
  // An abort ends the child by a signal, which the WIFEXITED check below rejects, so it cannot
  // pass for an outcome.
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::abort();
  std::fclose(statm);
  return static_cast<size_t>(pages) * sysconf(_SC_PAGESIZE);
}

// Used as exit codes, 0 and 1. Any other error exits with EXIT_FAILURE + 2, which is neither.
enum Outcome { kMatched, kRanShort };

// Matches a pair once, then again with the address space capped at what is mapped by then and
// `headroom` bytes more, and ends the process with the outcome of the second match.
[[noreturn]] void MatchWithin(size_t headroom) {
  constexpr uint32_t kWidth = 1024, kHeight = 256;
  DfsConfig config;
  config.maxDisparity = 128;
  config.occlusionMaskEnable = 1;
  config.left = config.right = {.width = kWidth, .height = kHeight, .stride = kWidth};
  std::vector<uint8_t> left(kWidth * kHeight), right(left.size()), disparity(left.size()),
      mask(left.size() / 8);
  for (size_t i = 0; i < left.size(); ++i) left[i] = right[(i + 7) % left.size()] = i * 37 % 251;
  platform::DfsMatcher matcher(config);
  const DfsOutputs outputs = {disparity.data(), mask.data()};
  matcher.Match(left.data(), right.data(), outputs);  // Starts OpenCV's threads.

  // Measured after the vectors, the matcher and the threads exist, so the headroom is left for
  // what the second match maps anew.
  const rlimit limit = {MappedBytes() + headroom, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::abort();
  try {
    matcher.Match(left.data(), right.data(), outputs);
  } catch (const std::bad_alloc&) {
    // _Exit skips destructors and exit handlers, which would otherwise run under the cap.
    std::_Exit(kRanShort);
  } catch (const cv::Exception& error) {
    std::_Exit(error.code == cv::Error::StsNoMem ? kRanShort : EXIT_FAILURE + 2);
  }
  std::_Exit(kMatched);
}

// OpenCV's matcher ends the process when one of its scratch areas cannot be had, so the stand-in
// must find out first and throw. Each headroom runs in a process of its own.
TEST(DfsMatcher, ThrowsWhereOpenCvWouldEndTheProcessForWantOfAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's own mappings outgrow any cap";
#elif defined(NIMBREL_EMULATED)
  GTEST_SKIP() << "the emulator can start no child of its own, and its mappings outgrow any cap";
#endif
  // This style starts the test binary afresh for each child instead of going on from a fork of a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto endedWith = [](std::initializer_list<int> outcomes) {
    // Copying an initializer_list does not copy its elements, so the predicate is valid only
    // within the full expression that creates it.
    return [outcomes](int status) {
      return WIFEXITED(status) && std::ranges::count(outcomes, WEXITSTATUS(status)) == 1;
    };
  };
  EXPECT_EXIT(MatchWithin(0), endedWith({kRanShort}), "");
  // Either outcome is fine in between, where the need depends on the machine. What must not happen
  // is an end by signal or with another code.
  for (const size_t headroom : {size_t{1} << 20, size_t{4} << 20, size_t{16} << 20}) {
    EXPECT_EXIT(MatchWithin(headroom), endedWith({kRanShort, kMatched}), "") << headroom;
  }
  EXPECT_EXIT(MatchWithin(size_t{1} << 30), endedWith({kMatched}), "");
}

TEST(FastCv, TurnsAndScalesWithinTheRows) {
  const auto src = TestPlane<>::Random({7, 4});
  const View8 in = src.view();
  for (const int32_t degree : {kFcvRotate90, kFcvRotate270}) {
    const TestPlane<> turned({4, 7});
    const View8 out = turned.view();
    ASSERT_EQ(fcvRotateImageu8(in.data, 7, 4, in.pitch, out.data, out.pitch, degree), 0);
    // A quarter turn clockwise takes (x, y) to (3 - y, x), so (2, 0) lands on (3, 2). Three
    // quarters take it to (y, 6 - x), which is (0, 4).
    EXPECT_EQ(degree == kFcvRotate90 ? turned.at(3, 2) : turned.at(0, 4), src.at(2, 0));
    EXPECT_TRUE(Near(turned.mat(), test::Turned(src.mat(), 90 * degree)));
    EXPECT_TRUE(turned.PaddingIntact());
  }

  const uint8_t ramp[] = {0, 40};
  uint8_t scaled[] = {1, 1, 1, 1, 1};
  ASSERT_EQ(fcvScaleu8(ramp, 2, 1, 2, scaled, 4, 1, 5, kFcvBilinear), 0);
  // Pixel centres are aligned: the four outputs sample the ramp at -0.25, 0.25, 0.75 and 1.25,
  // with the ends clamped. The fifth byte is row padding and keeps its 1.
  EXPECT_EQ(std::vector(scaled, scaled + 5), (std::vector<uint8_t>{0, 10, 30, 40, 1}));
  EXPECT_NE(fcvScaleu8(ramp, 2, 1, 1, scaled, 4, 1, 5, kFcvBilinear), 0);
}

}  // namespace
}  // namespace nimbrel
