// Finished stages kept on disk, so that a stopped run continues after its last stage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trainer.h"

namespace nimbrel::face::train {

void SaveState(const TrainSettings& settings, const std::string& name,
               const std::vector<uint8_t>& table);
std::vector<uint8_t> LoadState(const TrainSettings& settings, const std::string& name);

}  // namespace nimbrel::face::train
