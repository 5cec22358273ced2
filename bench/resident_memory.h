// The memory that this process holds, as Linux counts it.
#pragma once

#include <fstream>
#include <string>

namespace nimbrel {

inline double StatusMegabytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word && word != field) {
  }
  double kilobytes = 0;
  status >> kilobytes;
  return kilobytes / 1024;
}

inline double ResidentMegabytes() { return StatusMegabytes("VmRSS:"); }

// The most that was resident since the last ForgetPeakMemory.
inline double PeakMegabytes() { return StatusMegabytes("VmHWM:"); }
inline void ForgetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace nimbrel
