// The machine's processors, and the switch that phones offer to wake the sleeping ones.
#pragma once

#include <string>
#include <vector>

namespace nimbrel {

inline constexpr int kMaxProcessors = 16;

struct Processors {
  int online = 1;
  int configured = 1;
  std::string directory = "/sys/devices/system/cpu";  // Holds cpu<k>/online for each processor.

  // Both counts are limited to kMaxProcessors.
  static Processors OfThisMachine();
};

// Switches offline processors on, and returns the state in which it found each; nothing when it
// had no reason or no means to switch. Gives up silently at the first file that it cannot use.
std::vector<bool> ForceProcessorsOnline(const Processors& processors);

// Writes back the states that ForceProcessorsOnline returned.
void RestoreProcessors(const Processors& processors, const std::vector<bool>& states);

}  // namespace nimbrel
