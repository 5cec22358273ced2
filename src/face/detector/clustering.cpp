/*
 * Turns the raw detections of one orientation group into tracked faces. ClusterCandidates averages
 * similar detections into group faces; UpdateTracks then uses up the ones that existing tracks
 * account for, thins out the rest and adds the strongest while there is room. Lists are passed by
 * reference and rewritten in place, so what a step leaves in them is the input of the next.
 * CompactTracks closes the gaps in the track list.
 */
#include "face/detector/clustering.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

namespace nimbrel::face {
namespace {

// The range starts at -1 because merged faces that include a detection of cascade 0 carry that
// code.
bool InGroup(int group, const FaceCandidate& candidate) {
  return candidate.viewCode >= ViewCode(group, -1) && candidate.viewCode <= ViewCode(group, 5);
}

int64_t AreaOf(const FaceCandidate& face) { return int64_t{face.width} * face.height; }

// The centre that the track boxes are tested against.
bool CentreInside(const FaceCandidate& face, int left, int top, int right, int bottom) {
  // Halves round down and all four edges count as inside: x = 10 with width 25 has its centre at
  // 22, which a right edge of 22 still holds.
  const int cx = face.x + face.width / 2;
  const int cy = face.y + face.height / 2;
  return cx >= left && cx <= right && cy >= top && cy <= bottom;
}

// Boxes that only touch share nothing: one ending at 30 and one starting at 30 give w = 0.
int64_t Intersection(const FaceCandidate& a, const FaceCandidate& b) {
  const int64_t w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const int64_t h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// With numerator 5, the shared area must exceed 3/5 of either box: areas 400 and 900 sharing 250
// overlap, since 1250 > 1200. The quotient is truncated, so an area ratio of 4.99 is still
// compared and 5 is not. Testing for an empty box first also prevents a division by zero.
bool Overlap(const FaceCandidate& a, const FaceCandidate& b, int numerator) {
  const int64_t areaA = AreaOf(a);
  const int64_t areaB = AreaOf(b);
  const int64_t larger = std::max(areaA, areaB);
  const int64_t smaller = std::min(areaA, areaB);
  if (smaller <= 0 || larger / smaller >= 5) return false;
  const int64_t shared = numerator * Intersection(a, b);
  return shared > 3 * areaA || shared > 3 * areaB;
}

// b holds a, a being less than a quarter of b. The bottom test reaches b's width further down.
bool Nested(const FaceCandidate& a, const FaceCandidate& b) {
  // The comparisons are strict, so a box sharing its left edge with the larger one is not nested,
  // nor is a 10 x 10 box in a 20 x 20 one.
  return AreaOf(b) > 4 * AreaOf(a) && b.x < a.x && b.y < a.y && a.x + a.width < b.x + b.width &&
         a.y + a.height < b.y + b.height + b.width;
}

struct ClassSum {
  int count = 0;
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  // Starts at the lowest value so that the first member's weight replaces it even when negative.
  int32_t weight = std::numeric_limits<int32_t>::min();
  int32_t viewCode = 0;
  int member = 0;  // The last one; the only one of a lone detection.
};

// Rounds to the nearest integer, halves up, for sums of zero or more: 7 over 2 gives (2 + 14) / 4
// = 4. n must not be zero.
int32_t MeanOf(int64_t sum, int n) { return static_cast<int32_t>((n + 2 * sum) / (2 * n)); }

// How far the box of a tracked face reaches below it, in the direction of its body.
struct Reach {
  // Offsets added to the edges of the box, so a negative left widens it.
  int left = 0;
  int right = 0;
  int bottom = 0;
};

void MarkUsedInside(const Candidates& faces, std::vector<char>& used, int left, int top, int right,
                    int bottom) {
  for (size_t j = 0; j < faces.size(); ++j) {
    if (!used[j] && CentreInside(faces[j], left, top, right, bottom)) used[j] = 1;
  }
}

// Finds the face that shows tracked face i again, if any, and re-places the track on it.
bool Rematch(const UpdateContext& context, TrackedFace& track, Candidates& faces,
             std::vector<char>& used) {
  const PixelBox box = track.box;
  const int w = box.width();
  const float area = static_cast<float>(w) * static_cast<float>(w);
  int best = -1;
  int bestScore = 0;
  for (size_t j = 0; j < faces.size(); ++j) {
    const FaceCandidate& face = faces[j];
    const int cx = face.x + (face.width >> 1);
    const int cy = face.y + (face.width >> 1);
    if (used[j] || !box.Holds(cx, cy)) continue;
    // Used up even if it loses or scores too low, so that a second face inside the track does not
    // become a track of its own.
    used[j] = 1;
    const float ratio = static_cast<float>(face.width) * static_cast<float>(face.width) / area;
    const float excess = ratio - 1.0f;
    // The weight counts in full at equal size and falls with the square of the area excess: twice
    // the area leaves four fifths of it. Beyond about 3.2 times the area a positive weight turns
    // negative and cannot beat the initial 0.
    const int score = static_cast<int>((1.0f - excess * excess / 5.0f) * face.weight);
    if (score > bestScore) {
      bestScore = score;
      best = static_cast<int>(j);
    }
  }
  if (best < 0) return false;

  FaceCandidate& match = faces[best];
  const int64_t matchArea = int64_t{match.width} * match.width;
  const int64_t trackArea = int64_t{w} * w;
  // A track 40 wide (1600) takes over a face 50 wide (2500) as it is, but not one 60 wide (3600 >
  // 3200).
  if (matchArea * 2 < trackArea || trackArea * 2 < matchArea) {
    // Much larger or smaller: keep the tracked size, centred on the new face.
    match.x += (match.width >> 1) - (w >> 1);
    match.y += (match.width >> 1) - (w >> 1);
    // Only now, as both centre shifts above need the width of the new face.
    match.width = match.height = w;
    match.x = std::max(match.x, 0);
    match.y = std::max(match.y, 0);
    // Moves the box back inside the picture: x = 300 with w = 40 in a width of 320 becomes 280.
    if (match.x + w - 1 > context.working.width - 1) match.x = context.working.width - w;
    if (match.y + w - 1 > context.working.height - 1) match.y = context.working.height - w;
  }
  // `verified` is left false, so a later update can move this track again.
  track.active = TrackState::kAdded;
  track.box = {match.x, match.y, match.x + match.width - 1, match.y + match.height - 1};

  const int d = match.width / 3;
  Reach reach;
  switch (context.group) {
    case 1:
      reach.bottom = d;
      break;
    case 2:
      reach.right = d;
      break;
    case 3:
      reach = {-d, d, 0};
      break;
    default:
      break;
  }
  // `match` refers into `faces`, so this uses the adjusted box. Other faces centred in the
  // extended box are used up too and add no track.
  MarkUsedInside(faces, used, match.x + reach.left, match.y, match.x + match.width + reach.right,
                 match.y + match.height + reach.bottom);
  return true;
}

}  // namespace

PixelBox WithBody(PixelBox box, int group) {
  // Integer division: a box narrower than 20 is returned unchanged.
  const int d = box.width() / 20;
  switch (group) {
    case 1:
      box.bottom += d;
      break;
    case 2:
      box.right += d;
      break;
    case 3:
      box.left += d;
      break;
    default:
      break;
  }
  return box;
}

// Centres are taken from the width in both directions, treating faces as square. Widths 20 and 28
// match with centres up to 7 apart, while 30 is already too wide for 20. The result is the same
// with a and b swapped, as the partition needs.
bool AreSimilar(const FaceCandidate& a, const FaceCandidate& b) {
  const int sa = a.width;
  const int sb = b.width;
  const int dx = std::abs((a.x + (sa >> 1)) - (b.x + (sb >> 1)));
  const int dy = std::abs((a.y + (sa >> 1)) - (b.y + (sb >> 1)));
  if (sa <= sb) {
    const int d = sb >> 2;
    return dx <= d && dy <= d && sb < (3 * sa) >> 1;
  }
  const int d = sa >> 2;
  return dx <= d && dy <= d && sa < (3 * sb) >> 1;
}

// Appends to `groupFaces` without clearing it. With no candidates it returns at once and leaves
// `parked` as it was.
void ClusterCandidates(int group, Candidates& candidates, Candidates& groupFaces,
                       Candidates& parked) {
  if (candidates.empty()) return;
  parked.clear();
  for (const FaceCandidate& candidate : candidates) {
    if (!InGroup(group, candidate)) parked.push_back(candidate);
  }

  std::vector<int> labels;
  // Similarity chains: two detections that are not similar share a class when others link them.
  // Candidates of other groups take part and can form such a link, but add nothing to the sums.
  const int classCount = cv::partition(candidates, labels, AreSimilar);
  std::vector<ClassSum> sums(static_cast<size_t>(classCount));
  const int32_t firstCascade = ViewCode(group, 0);
  const int32_t withFirstCascade = ViewCode(group, -1);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const FaceCandidate& candidate = candidates[i];
    if (!InGroup(group, candidate)) continue;
    ClassSum& sum = sums[labels[i]];
    ++sum.count;
    sum.x += candidate.x;
    sum.y += candidate.y;
    sum.width += candidate.width;
    sum.weight = std::max(sum.weight, candidate.weight);
    // Once a member from cascade 0 is seen, the code stays at the -1 variant; until then the last
    // member's code stands.
    if (sum.viewCode != withFirstCascade) {
      sum.viewCode = candidate.viewCode == firstCascade ? withFirstCascade : candidate.viewCode;
    }
    sum.member = static_cast<int>(i);
  }

  Candidates lone;
  for (const ClassSum& sum : sums) {
    const int n = sum.count;
    if (n >= 2) {
      // The mean width serves as the height too. The merged face keeps the highest weight, not the
      // mean, and n as its neighbours.
      const int32_t width = MeanOf(sum.width, n);
      groupFaces.push_back(
          {sum.weight, sum.viewCode, MeanOf(sum.x, n), MeanOf(sum.y, n), width, width, n});
    } else if (n == 1) {
      FaceCandidate single = candidates[sum.member];
      single.neighbours = 1;
      lone.push_back(single);
    }
  }
  // Replaced only here, because `member` indexes the old list. Classes holding only other groups
  // have count 0 and are skipped above; their candidates return from `parked`.
  candidates = std::move(lone);
  candidates.insert(candidates.end(), parked.begin(), parked.end());
}

Candidates KeepOnePerCluster(const Candidates& faces, int group, int overlapNumerator) {
  const size_t n = faces.size();
  std::vector<int> cluster(n, 0);
  Candidates kept;
  int clusters = 0;
  for (size_t start = 0; start < n; ++start) {
    if (cluster[start] != 0) continue;
    const int number = ++clusters;
    cluster[start] = number;
    // The list grows while it is being walked, which collects everything reachable through
    // overlaps, not just the neighbours of `start`. Indices stay valid when the vector
    // reallocates.
    std::vector<size_t> members = {start};
    for (size_t m = 0; m < members.size(); ++m) {
      for (size_t j = 0; j < n; ++j) {
        if (cluster[j] == 0 && Overlap(faces[members[m]], faces[j], overlapNumerator)) {
          cluster[j] = number;
          members.push_back(j);
        }
      }
    }
    // Back in input order, so that "later" in the tie rule below refers to the order of `faces`.
    std::sort(members.begin(), members.end());
    size_t best = members.front();
    for (size_t m = 1; m < members.size(); ++m) {
      const FaceCandidate& face = faces[members[m]];
      const FaceCandidate& leader = faces[best];
      if (face.neighbours > leader.neighbours) {
        best = members[m];
      } else if (face.neighbours == leader.neighbours) {
        // Among small upright faces the later one wins, else the stronger.
        const bool smallUpright = face.width < 25 && group == kGroupUpright;
        if (smallUpright || face.weight > leader.weight) best = members[m];
      }
    }
    kept.push_back(faces[best]);
  }
  return kept;
}

// Tests against the full input, so a face that is itself nested still removes those inside it.
Candidates WithoutNested(const Candidates& faces) {
  Candidates outer;
  for (size_t a = 0; a < faces.size(); ++a) {
    bool nested = false;
    for (size_t b = 0; b < faces.size() && !nested; ++b) {
      nested = b != a && Nested(faces[a], faces[b]);
    }
    if (!nested) outer.push_back(faces[a]);
  }
  return outer;
}

// The mask has half the resolution of the working image: x = 20 and width 40 clear 20 columns from
// column 10. The square is cut at the right and bottom borders; for a face wholly beyond them the
// loops do not run.
void ClearMaskUnder(View8 skinMask, int x, int y, int width) {
  const int x0 = std::max(x >> 1, 0);
  const int y0 = std::max(y >> 1, 0);
  int length = width >> 1;
  if (x0 + length >= skinMask.width) length = skinMask.width - 1 - x0;
  int end = y0 + length;
  if (end >= skinMask.height) {
    end = skinMask.height - 1;
    length = end - y0;
  }
  for (int row = y0; row <= end - 2; ++row) {
    for (int column = x0; column < x0 + length; ++column) skinMask.at(column, row) = 0;
  }
}

bool UpdateTracks(const UpdateContext& context, TrackList& tracks, Candidates& groupFaces,
                  Candidates& parked) {
  if (groupFaces.empty()) return false;
  parked.clear();
  std::vector<char> used(groupFaces.size(), 0);

  bool changed = false;
  for (int i = 0; i < tracks.count; ++i) {
    TrackedFace& track = tracks.faces[i];
    if (!track.verified) {
      // Rematch stands first so that it runs even when `changed` is already true.
      changed = Rematch(context, track, groupFaces, used) || changed;
      continue;
    }
    const PixelBox box = WithBody(track.box, context.group);
    // A verified track stays where it is and only uses up the faces that fall on it.
    MarkUsedInside(groupFaces, used, box.left, box.top, box.right, box.bottom);
  }

  for (size_t j = 0; j < groupFaces.size(); ++j) {
    if (!used[j]) parked.push_back(groupFaces[j]);
  }
  groupFaces.clear();
  if (!tracks.HasRoom()) {
    // With a full list the unused faces go back as they are, without the thinning below.
    groupFaces.swap(parked);
    return changed;
  }
  if (parked.empty()) return changed;

  constexpr int kOverlapNumerator = 5;
  // Losers of a cluster and nested faces are dropped for good here; they do not return to
  // `groupFaces`.
  parked = WithoutNested(KeepOnePerCluster(parked, context.group, kOverlapNumerator));
  std::vector<char> taken(parked.size(), 0);
  const auto eligible = [&](size_t j) {
    // Outside the upright group a face needs at least two merged detections to start a track.
    return !taken[j] && (context.group == kGroupUpright || parked[j].neighbours >= 2);
  };
  while (tracks.HasRoom()) {
    int best = -1;
    for (size_t j = 0; j < parked.size(); ++j) {
      // Equal weights keep the earlier face.
      if (eligible(j) && (best < 0 || parked[j].weight > parked[best].weight)) {
        best = static_cast<int>(j);
      }
    }
    if (best < 0) break;
    taken[best] = 1;
    changed = true;
    const FaceCandidate& face = parked[best];
    TrackedFace& track = tracks.faces[tracks.count++];
    track = {{face.x, face.y, face.x + face.width - 1, face.y + face.height - 1},
             TrackState::kAdded,
             false,
             face.viewCode};
    // Three or more detections make a face certain, so later updates no longer move it. With two
    // it stays unverified and can be re-placed.
    if (face.neighbours > 2) {
      track.verified = true;
      ClearMaskUnder(context.skinMask, face.x, face.y, face.width);
    }
  }
  for (size_t j = 0; j < parked.size(); ++j) {
    if (!taken[j]) groupFaces.push_back(parked[j]);
  }
  return changed;
}

// Each gap is filled with the last active entry, so the order is not kept: A, empty, C, D becomes
// A, D, C with a count of 3. The scan covers maxFaces entries even if `count` is smaller, but
// stays within the array.
void CompactTracks(TrackList& tracks) {
  const int n =
      std::min(std::max(tracks.count, tracks.maxFaces), static_cast<int>(tracks.faces.size()));
  int active = 0;
  for (int i = 0; i < n; ++i) {
    TrackedFace& face = tracks.faces[i];
    if (!face.IsActive()) {
      for (int j = n - 1; j > i; --j) {
        if (tracks.faces[j].IsActive()) {
          face = tracks.faces[j];
          tracks.faces[j].active = TrackState::kEmpty;
          break;
        }
      }
    }
    if (face.IsActive()) ++active;
  }
  tracks.count = active;
}

}  // namespace nimbrel::face
