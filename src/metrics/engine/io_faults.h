// A test hook into the engine client's socket operations: tests make the n-th connect, read
// or write fail to drive every error path once. Production clients carry none, so the only
// cost is one test of a null pointer per operation.
#pragma once

namespace metrics::engine {

class IoFaults {
 public:
  enum class Op { kConnect, kRead, kWrite };
  virtual ~IoFaults() = default;
  // The error number operation `op` fails with, or 0 to let it run. Called from the threads
  // that issue requests, so an implementation shared by them must be thread-safe.
  virtual int Inject(Op op) = 0;
};

}  // namespace metrics::engine
