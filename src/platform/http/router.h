#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message.h"

namespace http {

// How a handler is run: on the connection's I/O thread (quick handlers that only write bytes),
// or on a thread of its own (handlers that block, such as a scrape).
enum class Dispatch { kInline, kWorker };

struct Route {
  Handler handler;
  Dispatch dispatch = Dispatch::kInline;
};

// Routes by exact path; the pattern "/" takes every path that no other pattern matches. The
// query string plays no part in matching; every method is routed alike.
class Router {
 public:
  void Handle(std::string pattern, Handler handler, Dispatch dispatch = Dispatch::kInline);
  // The route for `path`, or nullptr when nothing matches (no "/" pattern registered).
  const Route* Find(std::string_view path) const;

 private:
  std::vector<std::pair<std::string, Route>> routes_;
  const Route* fallback_ = nullptr;
};

}  // namespace http
