// Merging detections into faces, and keeping the faces of one call.
#include "face/detector/clustering.h"

#include <gmock/gmock.h>

namespace nimbrel::face {
namespace {

FaceCandidate Hit(int x, int y, int width, int32_t viewCode = ViewCode(1, 1), int32_t weight = 50) {
  return {weight, viewCode, x, y, width, width, 1};
}

TEST(ClusteringTest, SimilarityNeedsNearCentresAndLikeSizes) {
  struct Case {
    FaceCandidate a, b;
    bool similar;
  };
  const Case cases[] = {
      {Hit(0, 0, 20), Hit(0, 0, 30), false},   // 30 is not below 1.5 * 20.
      {Hit(0, 0, 20), Hit(0, 0, 29), true},    // Centres 10 and 14: 4 apart, within 29 / 4.
      {Hit(0, 0, 20), Hit(-3, -3, 29), true},  // 1 apart.
      {Hit(0, 0, 40), Hit(11, 0, 40), false},  // 11 apart, beyond 40 / 4.
      {Hit(0, 0, 40), Hit(10, 10, 40), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AreSimilar(c.a, c.b), c.similar) << c.a.x << " " << c.b.x << " " << c.b.width;
    EXPECT_EQ(AreSimilar(c.b, c.a), c.similar);
  }
}

TEST(ClusteringTest, TwoOrMoreSimilarHitsMakeAFaceAndLoneOnesStay) {
  Candidates candidates = {Hit(100, 100, 24, ViewCode(1, 0), 40), Hit(102, 101, 24),
                           Hit(101, 99, 26, ViewCode(1, 2), 70), Hit(10, 10, 24),
                           Hit(100, 100, 24, ViewCode(2, 0))};
  Candidates faces, parked;
  ClusterCandidates(1, candidates, faces, parked);
  ASSERT_EQ(faces.size(), 1u);
  const FaceCandidate& face = faces[0];
  EXPECT_EQ(face.neighbours, 3);
  EXPECT_EQ(face.viewCode, ViewCode(1, -1));  // It holds a hit of the first cascade.
  EXPECT_EQ(face.weight, 70);
  EXPECT_EQ(face.x, 101);  // (3 + 2 * 303) / 6
  EXPECT_EQ(face.width, 25);
  // The lone hit of group 1, then the other group's, which takes no part.
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].x, 10);
  EXPECT_EQ(candidates[1].viewCode, ViewCode(2, 0));
}

TrackList Tracks(int maxFaces) {
  TrackList tracks;
  tracks.faces.resize(maxFaces + 30);
  tracks.maxFaces = maxFaces;
  return tracks;
}

struct Update {
  Plane8 mask = Plane8::Filled({100, 80}, 1);
  UpdateContext context(int group) { return {group, {200, 160}, mask}; }
};

TEST(ClusteringTest, UpdateAddsTheStrongestFacesWhileThereIsRoom) {
  Update update;
  TrackList tracks = Tracks(2);
  Candidates faces = {Hit(10, 10, 30, ViewCode(1, 0), 20), Hit(100, 20, 30, ViewCode(1, 0), 90),
                      Hit(60, 100, 40, ViewCode(1, 1), 60)};
  faces[1].neighbours = 3;  // Certain: verified at once, and its skin cleared.
  Candidates parked;
  UpdateTracks(update.context(1), tracks, faces, parked);
  ASSERT_EQ(tracks.count, 2);
  EXPECT_EQ(tracks.faces[0].box, (PixelBox{100, 20, 129, 49}));
  EXPECT_TRUE(tracks.faces[0].verified);
  EXPECT_EQ(update.mask.at(55, 15), 0);
  EXPECT_EQ(tracks.faces[1].box, (PixelBox{60, 100, 99, 139}));
  EXPECT_FALSE(tracks.faces[1].verified);
  ASSERT_EQ(faces.size(), 1u);  // No room for the weakest.
  EXPECT_EQ(faces[0].weight, 20);
}

// New faces that overlap by more than three fifths of either's area are one face: only one of
// them is added. At exactly three fifths they stay two.
TEST(ClusteringTest, FacesSharingMoreThanThreeFifthsOfOneAreaAreAddedOnce) {
  struct Case {
    FaceCandidate a, b;
    bool one;
  };
  const Case cases[] = {
      {Hit(50, 50, 20), Hit(58, 50, 20), false},  // 12 * 20 = 240, three fifths of 400.
      {Hit(50, 50, 20), Hit(54, 55, 20), false},  // 16 * 15 = 240.
      {Hit(50, 50, 20), Hit(57, 51, 20), true},   // 13 * 19 = 247.
      {Hit(50, 50, 20), Hit(59, 50, 20), false},  // 11 * 20 = 220, above a half.
      // Against the smaller area: 12 * 20 = 240 and 13 * 20 = 260 of 400, either way little of 900.
      {Hit(50, 50, 20), Hit(58, 45, 30), false},
      {Hit(50, 50, 20), Hit(57, 45, 30), true},
  };
  Update update;
  for (const Case& c : cases) {
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.b.x << ", " << c.b.y << " of " << c.b.width
                                      << (swapped ? " first" : " second"));
      TrackList tracks = Tracks(5);
      Candidates faces = swapped ? Candidates{c.b, c.a} : Candidates{c.a, c.b}, parked;
      UpdateTracks(update.context(1), tracks, faces, parked);
      EXPECT_EQ(tracks.count, c.one ? 1 : 2);
    }
  }
}

TEST(ClusteringTest, OutsideTheUprightGroupALoneDetectionIsNoFace) {
  Update update;
  for (const int group : {1, 2}) {
    TrackList tracks = Tracks(5);
    Candidates faces = {Hit(10, 10, 30, ViewCode(group, 1))}, parked;
    UpdateTracks(update.context(group), tracks, faces, parked);
    EXPECT_EQ(tracks.count, group == 1 ? 1 : 0) << group;
  }
}

TEST(ClusteringTest, ATrackSeenMuchLargerKeepsItsSizeAboutTheNewCentre) {
  Update update;
  TrackList tracks = Tracks(5);
  tracks.faces[0] = {{40, 40, 59, 59}, TrackState::kAdded, false, ViewCode(1, 0)};
  tracks.count = 1;
  Candidates faces = {Hit(35, 35, 30), Hit(150, 10, 30)}, parked;  // 900 > 2 * 400
  UpdateTracks(update.context(1), tracks, faces, parked);
  EXPECT_EQ(tracks.faces[0].box, (PixelBox{40, 40, 59, 59}));  // Centred on 50, 50.
  EXPECT_EQ(tracks.count, 2);                                  // The other face is new.
}

TEST(ClusteringTest, CompactionPutsTheActiveFacesFirst) {
  TrackList tracks = Tracks(4);
  const auto face = [](int x, TrackState state) {
    return TrackedFace{{x, 0, x + 19, 19}, state, true, ViewCode(1, 0)};
  };
  tracks.faces[0] = face(0, TrackState::kEmpty);
  tracks.faces[1] = face(30, TrackState::kAdded);
  tracks.faces[2] = face(60, TrackState::kEmpty);
  tracks.faces[3] = face(90, TrackState::kAdded);
  tracks.count = 4;
  CompactTracks(tracks);
  ASSERT_EQ(tracks.count, 2);
  EXPECT_EQ(tracks.faces[0].box.left, 90);
  EXPECT_EQ(tracks.faces[1].box.left, 30);
}

}  // namespace
}  // namespace nimbrel::face
