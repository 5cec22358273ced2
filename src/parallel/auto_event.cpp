#include "parallel/auto_event.h"

#include <new>

namespace nimbrel {

std::unique_ptr<AutoEvent> AutoEvent_Create() {
  return std::unique_ptr<AutoEvent>(new (std::nothrow) AutoEvent);
}

Status AutoEvent_Destroy(std::unique_ptr<AutoEvent> event) {
  return event ? Status::kOk : Status::kInvalidArgument;
}

Status AutoEvent_Signal(AutoEvent* event) {
  if (event == nullptr) return Status::kInvalidArgument;
  // Notifying under the lock lets the waiter destroy the event as soon as it wakes.
  const std::lock_guard lock(event->mutex);
  event->signalled = true;
  event->changed.notify_one();
  return Status::kOk;
}

Status AutoEvent_Wait(AutoEvent* event, int timeout) {
  if (event == nullptr) return Status::kInvalidArgument;
  std::unique_lock lock(event->mutex);
  if (timeout == kWaitForever) event->changed.wait(lock, [&] { return event->signalled; });
  event->signalled = false;
  return Status::kOk;
}

}  // namespace nimbrel
