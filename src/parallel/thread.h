// A plain thread, for work that runs beside a pool's rather than on it.
#pragma once

#include <functional>
#include <memory>

namespace nimbrel {

// Joins when it is destroyed, so it cannot outlive what its routine refers to.
class Thread {
 public:
  Thread() = default;

  // Not running when the routine is empty or the thread cannot be started.
  explicit Thread(std::function<void()> routine) noexcept;

  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept = default;

  bool running() const { return state_ != nullptr; }

  // Waits for the routine, if one runs, and rethrows its exception.
  void Join();

 private:
  struct State;
  struct Joiner {
    void operator()(State* state) const noexcept;
  };

  std::unique_ptr<State, Joiner> state_;
};

inline Thread Thread_Start(std::function<void()> routine) { return Thread(std::move(routine)); }
inline void Thread_Join(Thread& thread) { thread.Join(); }

// The still-picture engine's names for the same pair.
inline constexpr auto& ImageThread_Start = Thread_Start;
inline constexpr auto& ImageThread_Join = Thread_Join;

}  // namespace nimbrel
