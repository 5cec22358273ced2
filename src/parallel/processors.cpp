/*
 * Reads and writes the processors' online switches as one-character files. ForceProcessorsOnline
 * records every state before it changes one, and RestoreProcessors needs that record to undo the
 * change.
 */
#include "parallel/processors.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace nimbrel {
namespace {

int CountProcessors(int which) {
  // sysconf gives -1 on failure, which becomes 1 here.
  return static_cast<int>(std::clamp<long>(sysconf(which), 1, kMaxProcessors));
}

std::string SwitchPath(const Processors& processors, int index) {
  return processors.directory + "/cpu" + std::to_string(index) + "/online";
}

std::optional<bool> ReadSwitch(const Processors& processors, int index) {
  char digit = 0;
  if (!std::ifstream(SwitchPath(processors, index)).get(digit)) return std::nullopt;
  return digit != '0';
}

bool WriteSwitch(const Processors& processors, int index, bool online) {
  // The flush lets good() see a failed write, not just a filled buffer.
  return std::ofstream(SwitchPath(processors, index)).put(online ? '1' : '0').flush().good();
}

}  // namespace

Processors Processors::OfThisMachine() {
  return {CountProcessors(_SC_NPROCESSORS_ONLN), CountProcessors(_SC_NPROCESSORS_CONF)};
}

std::vector<bool> ForceProcessorsOnline(const Processors& processors) {
  int missing = processors.configured - processors.online;
  if (missing <= 0) return {};

  std::vector<bool> states;
  for (int k = 0; k < processors.configured; ++k) {
    const std::optional<bool> state = ReadSwitch(processors, k);
    if (!state) return {};
    states.push_back(*state);
  }
  // With 8 configured and 6 online, this stops after waking two.
  for (int k = 0; k < processors.configured && missing > 0; ++k) {
    if (states[k]) continue;
    if (!WriteSwitch(processors, k, true)) break;
    --missing;
  }
  // Returned even after a failed write, since earlier switches may have been changed and need
  // restoring.
  return states;
}

void RestoreProcessors(const Processors& processors, const std::vector<bool>& states) {
  for (int k = 0; k < std::ssize(states); ++k) {
    if (!WriteSwitch(processors, k, states[k])) return;
  }
}

}  // namespace nimbrel
