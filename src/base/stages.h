// Lets a benchmark see where the time of a call goes. The library itself never sets an observer.
#pragma once

namespace nimbrel {

inline thread_local void (*stageObserver)(const char* name) = nullptr;

// A stage lasts until the next one begins on the same thread, or the exported call returns.
inline void BeginStage(const char* name) {
  if (stageObserver != nullptr) stageObserver(name);
}

}  // namespace nimbrel
