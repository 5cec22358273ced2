#include "base/version.h"
#include "korvane_nimbrel_front.h"

namespace {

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
