#pragma once

#include <cstdint>

namespace nimbrel {

// The short form of the public VersionRecord, which the library's components carry.
struct ShortVersionRecord {
  int32_t major;
  int32_t minor;
  int32_t codeBase;
  int32_t build;
  const char* version;
  const char* date;  // MM/DD/YYYY
  const char* notice;
};

// The notice of the library as a whole, which the video engine shares.
inline constexpr char kLibraryNotice[] = "Copyright Korvane. All rights reserved.";

}  // namespace nimbrel
