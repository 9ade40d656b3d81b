#include "pkg/utils/run_concurrently.h"

#include <exception>
#include <vector>

namespace utils {
namespace {

std::thread StartThread(std::function<void()> task) { return std::thread(std::move(task)); }

}  // namespace

size_t RunConcurrently(size_t n, const std::function<void()>& task, const ThreadStarter& start) {
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(n > 1 ? n - 1 : 0);  // so that adding a started thread cannot throw
  } catch (const std::exception&) {
    n = 1;
  }
  for (size_t i = 1; i < n; ++i) {
    try {
      helpers.push_back(start ? start(task) : StartThread(task));
    } catch (const std::exception&) {
      break;  // std::system_error or std::bad_alloc: go on with the threads there are
    }
  }
  task();
  for (std::thread& helper : helpers) helper.join();
  return helpers.size() + 1;
}

}  // namespace utils
