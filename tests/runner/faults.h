// Makes a chosen request for a resource fail.
#pragma once

namespace nimbrel::test {

enum class Resource {
  kPlatformMemory,  // MMemAlloc
  kThread,          // pthread_create
};

// While it lives, request number `n` (from 0, over all threads) is refused.
class FailNth {
 public:
  FailNth(Resource resource, int n);
  ~FailNth();
  FailNth(const FailNth&) = delete;
  FailNth& operator=(const FailNth&) = delete;

  // Whether that many requests have been made.
  bool struck() const;

 private:
  Resource resource_;
};

}  // namespace nimbrel::test
