/*
 * Answers a scrape with either the whole exposition or a 500: one refused sample is enough to
 * withhold the other families.
 */
#include "platform/prom/handler.h"

#include <exception>

#include "platform/prom/exposition.h"
#include "platform/prom/gather.h"

namespace prom {
namespace {

constexpr std::string_view kErrorPreamble = "An error has occurred while serving metrics:\n\n";
// The plain-text error reply.
Reply ErrorReply(const utils::Error& err) {
  Reply reply;
  reply.status = 500;
  reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.body = std::string(kErrorPreamble) + err.message() + "\n";
  return reply;
}

}  // namespace

Reply ServeMetrics(const Registry& registry, std::string_view accept,
                   std::string_view accept_encoding) {
  // CollectFrom already turns a collector's std::exception into a gather error; this catches those
  // thrown elsewhere, such as while sorting or rendering.
  try {
    Gathered gathered = Gather(registry);
    if (!gathered.errors.empty()) return ErrorReply(JoinErrors(gathered.errors));
    // Samples point into gathered.layouts, so gathered must live until Expose returns.
    return Expose(gathered.families, accept, accept_encoding);
  } catch (const std::exception& e) {
    return ErrorReply(utils::Error(e.what()));
  }
}

}  // namespace prom
