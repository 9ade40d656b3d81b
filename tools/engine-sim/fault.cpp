#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pkg/utils/format.h"
#include "tools/engine-sim/simulator.h"

namespace enginesim {
namespace {

constexpr std::size_t kFloodChunkBytes = 64 * 1024;

Fault OfKind(Fault::Kind kind) {
  Fault f;
  f.kind = kind;
  return f;
}

}  // namespace

Fault Fault::Status(int status, std::string body, std::string content_type) {
  Fault f = OfKind(Kind::kStatus);
  f.status = status;
  f.body = std::move(body);
  f.content_type = std::move(content_type);
  return f;
}

Fault Fault::MalformedJson() { return OfKind(Kind::kMalformedJson); }
Fault Fault::EmptyBody() { return OfKind(Kind::kEmptyBody); }
Fault Fault::NotFound() { return OfKind(Kind::kNotFound); }
Fault Fault::CloseWithoutAnswer() { return OfKind(Kind::kCloseWithoutAnswer); }
Fault Fault::NoAnswer() { return OfKind(Kind::kNoAnswer); }

Fault Fault::Delay(std::chrono::milliseconds delay) {
  Fault f = OfKind(Kind::kNormal);
  f.delay = delay;
  return f;
}

Fault Fault::Raw(std::string bytes) {
  Fault f = OfKind(Kind::kRaw);
  f.body = std::move(bytes);
  return f;
}

Fault Fault::EndlessChunkedBody() {
  Fault f = OfKind(Kind::kFlood);
  f.body =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
      "1\r\n[\r\n";
  // One chunk of 64 KiB, over and over.
  f.filler = "10000\r\n" + std::string(kFloodChunkBytes, ' ') + "\r\n";
  return f;
}

Fault Fault::LongBody(std::uint64_t length, std::uint64_t sent) {
  Fault f = OfKind(Kind::kFlood);
  f.body = utils::Sprintf(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n[", length);
  f.filler = std::string(kFloodChunkBytes, ' ');
  f.flood_bytes = sent > 1 ? sent - 1 : 1;
  return f;
}

utils::Result<Fault> Fault::ReplayFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return utils::Error(utils::Sprintf("open %s: %s", path, std::strerror(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return utils::Error(utils::Sprintf("read %s: %s", path, std::strerror(errno)));
  return Raw(std::move(bytes));
}

Fault Fault::ForContainer(std::string id) && {
  container_id = std::move(id);
  return std::move(*this);
}

Fault Fault::Times(int n) && {
  count = n;
  return std::move(*this);
}

Fault Fault::After(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

}  // namespace enginesim
