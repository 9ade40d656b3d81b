// Objects made once and used until the process ends, never destroyed on purpose: threads may
// still use them while static destructors run at exit. Each is registered with LeakSanitizer
// as such, so that the leak check of the sanitizer build stays on for everything else.
#pragma once

#include <memory>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define BW_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BW_LEAK_CHECKED 1
#endif
#endif
#ifdef BW_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace utils {

// Takes `object` out of every ownership: it lives until the process ends.
template <class T>
T* KeepUntilExit(std::unique_ptr<T> object) {
  T* kept = object.release();
#ifdef BW_LEAK_CHECKED
  __lsan_ignore_object(kept);
#endif
  return kept;
}

// A new T made from `args` that lives until the process ends.
template <class T, class... Args>
T* NewUntilExit(Args&&... args) {
  return KeepUntilExit(std::make_unique<T>(std::forward<Args>(args)...));
}

}  // namespace utils
