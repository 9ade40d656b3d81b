// The body of an engine reply with a failure status, JSON or plain.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "metrics/engine/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  metrics::engine::FailedReply reply;
  reply.status = 400 + data[0] % 200;
  reply.body = std::string(fuzz::AsText(data + 1, size - 1));
  for (const char* type : {"application/json", "text/plain"}) {
    reply.content_type = type;
    utils::Error error = metrics::engine::ReplyStatusError(reply, "1.41", "/v1.41/containers/json");
    FUZZ_CHECK(error && !error.message().empty());
  }
  return 0;
}
