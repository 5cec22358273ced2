#include "still/disparity_data.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace nimbrel::still {
namespace {

constexpr uint32_t kMarker = 0xFFFF0001;
constexpr uint32_t kLongestSide = 65535;

struct Header {
  uint32_t width;
  uint32_t height;
  uint32_t pitch;
  uint32_t faceCount;
};
using MatchResult = decltype(DisparityData::matchResult)::value_type;
static_assert(sizeof(Header) == 16 && sizeof(Face) == 20 && sizeof(MatchResult) == 8);

size_t FacesOffset(bool marked) { return (marked ? sizeof(kMarker) : 0) + sizeof(Header); }

void StoreFaces(const FaceList& faces, bool marked, Bytes record) {
  for (int i = 0; i < faces.size(); ++i) {
    StoreAt(record, FacesOffset(marked) + i * sizeof(Face), faces[i]);
  }
}

// The map of `data`, which was parsed from `record`, with `rowBytes` of each row.
View8 WritableMap(Bytes record, const DisparityData& data, ptrdiff_t rowBytes) {
  const ConstView8 map = data.map;
  return {record.data() + (map.data - record.data()), static_cast<int>(rowBytes), map.height,
          map.pitch};
}

void ReverseRowOrder(View8 map) {
  for (int y = 0; y < map.height / 2; ++y) {
    std::ranges::swap_ranges(map.row(y), map.row(map.height - 1 - y));
  }
}

// Stored boxes may hold anything. Wrapping keeps two flips the identity even then.
void MirrorEdges(int& low, int& high, int side) {
  const auto mirrored = [=](int edge) { return static_cast<int>(int64_t{side} - edge); };
  low = mirrored(std::exchange(high, mirrored(low)));
}

void ExchangeCodes(int32_t& code, FaceOrientation a, FaceOrientation b) {
  if (code == a || code == b) code = a + b - code;
}

}  // namespace

std::optional<DisparityData> DisparityData_Parse(ConstBytes record) {
  if (record.size() < sizeof(Header)) return std::nullopt;
  const bool marked = LoadAt<uint32_t>(record, 0) == kMarker;
  const size_t facesOffset = FacesOffset(marked);
  if (record.size() < facesOffset) return std::nullopt;

  const auto header = LoadAt<Header>(record, facesOffset - sizeof(Header));
  if (header.faceCount > FaceList::kCapacity || header.width > header.pitch ||
      std::max(header.width, header.height) > kLongestSide) {
    return std::nullopt;
  }
  const size_t facesEnd = facesOffset + header.faceCount * sizeof(Face);
  const size_t mapOffset = facesEnd + (marked ? sizeof(MatchResult) : 0);
  if (record.size() != mapOffset + uint64_t{header.pitch} * header.height) return std::nullopt;

  DisparityData data;
  data.map = {record.data() + mapOffset, static_cast<int>(header.width),
              static_cast<int>(header.height), static_cast<ptrdiff_t>(header.pitch)};
  for (size_t at = facesOffset; at < facesEnd; at += sizeof(Face)) {
    const auto words = LoadAt<std::array<int32_t, 5>>(record, at);
    data.faces.Add({words[0], {words[1], words[2], words[3], words[4]}});
  }
  if (marked) data.matchResult = LoadAt<MatchResult>(record, facesEnd);
  return data;
}

size_t DisparityData_Size(Size map, const FaceList& faces) {
  return sizeof(Header) + faces.size() * sizeof(Face) + map.area();
}

void DisparityData_Write(const Plane8& map, const FaceList& faces, Bytes record) {
  assert(record.size() == DisparityData_Size(map.size(), faces));
  const auto width = static_cast<uint32_t>(map.width());
  StoreAt(record, 0,
          Header{width, static_cast<uint32_t>(map.height()), width,
                 static_cast<uint32_t>(faces.size())});
  StoreFaces(faces, false, record);
  std::ranges::copy(map.pixels(), record.last(map.pixels().size()).begin());
}

Status DisparityData_Flip(Bytes record, int32_t direction) {
  const bool leftRight = direction == NIMBREL_FLIP_LEFT_RIGHT;
  if (!leftRight && direction != NIMBREL_FLIP_UPSIDE_DOWN) return Status::kInvalidArgument;
  std::optional<DisparityData> data = DisparityData_Parse(record);
  if (!data) return Status::kBadState;

  const View8 map = WritableMap(record, *data, data->map.width);
  if (leftRight) {
    for (Face& face : data->faces) {
      ExchangeCodes(face.code, kCrownLeft, kCrownRight);
      MirrorEdges(face.box.left, face.box.right, map.width);
    }
    for (int y = 0; y < map.height; ++y) std::ranges::reverse(map.row(y));
  } else {
    for (Face& face : data->faces) {
      ExchangeCodes(face.code, kCrownUp, kCrownDown);
      MirrorEdges(face.box.top, face.box.bottom, map.height);
    }
    ReverseRowOrder(map);
  }
  StoreFaces(data->faces, data->matchResult.has_value(), record);
  return Status::kOk;
}

Status DisparityData_FlipRows(Bytes record) {
  const std::optional<DisparityData> data = DisparityData_Parse(record);
  if (!data) return Status::kBadState;
  ReverseRowOrder(WritableMap(record, *data, data->map.pitch));
  return Status::kOk;
}

}  // namespace nimbrel::still
