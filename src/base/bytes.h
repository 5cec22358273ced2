// Reading and writing the little-endian fields of stored formats, at any alignment.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>

namespace nimbrel {

static_assert(std::endian::native == std::endian::little);

using Bytes = std::span<uint8_t>;
using ConstBytes = std::span<const uint8_t>;

// The caller has checked that the field lies within `bytes`.
template <typename T>
T LoadAt(ConstBytes bytes, size_t offset) {
  assert(offset + sizeof(T) <= bytes.size());
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

template <typename T>
void StoreAt(Bytes bytes, size_t offset, const T& value) {
  assert(offset + sizeof(T) <= bytes.size());
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

}  // namespace nimbrel
