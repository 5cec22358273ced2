#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/status.h"

namespace nimbrel {

// One thread waits, another signals. A signal is kept until a wait consumes it, and several
// signals before a wait count as one.
struct AutoEvent {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};

inline constexpr int kWaitForever = -1;

// Null without memory.
std::unique_ptr<AutoEvent> AutoEvent_Create();

// These three give kInvalidArgument for a null event.
Status AutoEvent_Destroy(std::unique_ptr<AutoEvent> event);
Status AutoEvent_Signal(AutoEvent* event);

// Only kWaitForever blocks; any other timeout just consumes a pending signal.
Status AutoEvent_Wait(AutoEvent* event, int timeout);

}  // namespace nimbrel
