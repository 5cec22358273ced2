#include "base/version.h"
#include "korvane_nimbrel_front.h"

namespace {

// The package's version (CMake's and pkg-config's) is the number in this record's text: the
// top-level CMakeLists.txt reads it from the `.version` line. The numbers are reported as they
// stand; the code base among them is the short form, 12523.
constexpr VersionRecord kLibraryVersion = {
    .major = 1,
    .minor = 2,
    .codeBase = 12523,
    .build = 200,
    .version = "Korvane_Nimbrel_1.2.125231002.200_#20790-B28552",
    .date = "08/02/2019",
    .notice = nimbrel::kLibraryNotice,
};

}  // namespace

const VersionRecord* ZEB_PXDM_GetVersion_Front() {
  static constexpr VersionRecord kRecord = kLibraryVersion;
  return &kRecord;
}

const VersionRecord* ZEB_PXBK_GetVersion_Front() {
  static constexpr VersionRecord kRecord = kLibraryVersion;
  return &kRecord;
}
