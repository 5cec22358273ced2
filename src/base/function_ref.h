#pragma once

#include <concepts>
#include <utility>

namespace nimbrel {

template <typename Signature>
class FunctionRef;

// A parameter type for a lambda that is called before the callee returns. Unlike std::function
// it neither copies nor allocates, so it must not be stored.
template <typename Result, typename... Args>
class FunctionRef<Result(Args...)> {
 public:
  template <std::invocable<Args...> Callable>
  FunctionRef(const Callable& callable)
      : callable_(&callable), call_([](const void* target, Args... args) -> Result {
          return (*static_cast<const Callable*>(target))(std::forward<Args>(args)...);
        }) {}

  Result operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

 private:
  const void* callable_;
  Result (*call_)(const void*, Args...);
};

}  // namespace nimbrel
