// A reader for INI text: "[section]" lines, "key = value" lines and "#" comments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::stereo {

struct IniKey {
  std::string key;
  std::string value;
};

struct IniSection {
  std::string name;
  std::vector<IniKey> keys;
};

struct IniReader {
  bool readOnly = true;              // Otherwise loading creates a missing file.
  std::vector<IniSection> sections;  // In the order of the file, like their keys.
};

// True when the file has a section or is empty. After false the reader holds nothing.
bool IniReader_Load(IniReader& reader, const char* path);

// Replaces the reader's sections with those of an open file, leaving out sections and keys with
// names of more than 63 characters. A malformed line is reported on standard output and discards
// everything. True when there is a section, or the reader is not read-only.
bool IniReader_Parse(IniReader& reader, FILE* file);

// Without the blanks and line ends at both ends.
std::string_view IniReader_Trim(std::string_view text);

// The number with which the first such key of the first such section starts: 0 if it starts with
// none, and the nearest that fits if it is too large.
std::optional<int32_t> IniReader_Integer(const IniReader& reader, std::string_view section,
                                         std::string_view key);

}  // namespace nimbrel::stereo
