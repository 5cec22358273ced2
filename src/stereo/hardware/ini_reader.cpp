#include "stereo/hardware/ini_reader.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/numeric.h"

namespace nimbrel::stereo {
namespace {

constexpr int kRecordBytes = 1024;  // A longer line is read as several.
constexpr size_t kLongestName = 63;

// Adds a trimmed record to the sections; gives the complaint if it is malformed.
const char* AddRecord(std::string_view record, std::vector<IniSection>& sections) {
  if (record.empty() || record.front() == '#') return nullptr;

  if (record.front() == '[') {
    const size_t bracket = record.rfind(']');
    if (bracket == record.npos) return "INI format erro ,less right bracket!!!!";
    sections.push_back({std::string(record.substr(1, bracket - 1)), {}});
    return nullptr;
  }

  const size_t equals = record.find('=');
  if (equals == record.npos) return "INI format erro no = !!!!";
  if (sections.empty()) return "INI format erro (pCurrentSection == NULL) !!!!";
  const std::string_view key = IniReader_Trim(record.substr(0, equals));
  const std::string_view value = IniReader_Trim(record.substr(equals + 1));
  if (key.size() <= kLongestName) {
    sections.back().keys.push_back({std::string(key), std::string(value)});
  }
  return nullptr;
}

}  // namespace

bool IniReader_Load(IniReader& reader, const char* path) {
  reader.sections.clear();
  if (path == nullptr) return false;
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, reader.readOnly ? "r" : "a+"),
                                                   std::fclose);
  if (file == nullptr) return false;

  std::rewind(file.get());  // Where a file opened for appending is read from is up to the system.
  const int first = std::fgetc(file.get());
  if (first == EOF) return std::ferror(file.get()) == 0;
  std::ungetc(first, file.get());
  return IniReader_Parse(reader, file.get()) && !reader.sections.empty();
}

bool IniReader_Parse(IniReader& reader, FILE* file) {
  reader.sections.clear();
  char record[kRecordBytes];
  while (std::fgets(record, sizeof record, file) != nullptr) {
    if (const char* const complaint = AddRecord(IniReader_Trim(record), reader.sections)) {
      std::fputs(complaint, stdout);
      reader.sections.clear();
      break;
    }
  }
  std::erase_if(reader.sections, [](const IniSection& s) { return s.name.size() > kLongestName; });
  return !reader.sections.empty() || !reader.readOnly;
}

std::string_view IniReader_Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
}

std::optional<int32_t> IniReader_Integer(const IniReader& reader, std::string_view section,
                                         std::string_view key) {
  const auto found = std::ranges::find(reader.sections, section, &IniSection::name);
  if (found == reader.sections.end()) return std::nullopt;
  const auto entry = std::ranges::find(found->keys, key, &IniKey::key);
  if (entry == found->keys.end()) return std::nullopt;
  return Saturate<int32_t>(std::strtol(entry->value.c_str(), nullptr, 10));
}

}  // namespace nimbrel::stereo
