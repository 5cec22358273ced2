/*
 * Keeps the encoded stages of a training run in one file per name under the state folder and reads
 * them back; an empty folder setting turns both calls into no-ops.
 */
#include "state.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace nimbrel::face::train {

void SaveState(const TrainSettings& settings, const std::string& name,
               const std::vector<uint8_t>& table) {
  if (settings.stateFolder.empty()) return;
  std::filesystem::create_directories(settings.stateFolder);
  const std::string file = settings.stateFolder + "/" + name + ".stages";
  // The temporary stream closes the file at the end of this statement, before the rename.
  std::ofstream(file + ".new", std::ios::binary)
      .write(reinterpret_cast<const char*>(table.data()),
             static_cast<std::streamsize>(table.size()));
  std::filesystem::rename(file + ".new", file);
}

std::vector<uint8_t> LoadState(const TrainSettings& settings, const std::string& name) {
  if (settings.stateFolder.empty()) return {};
  std::ifstream in(settings.stateFolder + "/" + name + ".stages", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace nimbrel::face::train
