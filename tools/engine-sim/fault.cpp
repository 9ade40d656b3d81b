#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pkg/utils/format.h"
#include "tools/engine-sim/simulator.h"

namespace enginesim {
namespace {

constexpr std::size_t kFloodChunkBytes = 64 * 1024;
constexpr std::string_view kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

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

Fault Fault::Flood(std::string head, std::string filler, std::uint64_t bytes) {
  Fault f = OfKind(Kind::kFlood);
  f.body = std::move(head);
  f.filler = std::move(filler);
  f.flood_bytes = bytes;
  return f;
}

Fault Fault::EndlessChunkedBody() {
  // One chunk of 64 KiB, over and over.
  return Flood(std::string(kChunkedHead) + "1\r\n[\r\n",
               "10000\r\n" + std::string(kFloodChunkBytes, ' ') + "\r\n");
}

Fault Fault::EndlessFraming(std::string head, std::string filler) {
  // The filler in pieces of 64 KiB, so that the flood goes as fast as a long body's.
  std::string pieces;
  while (!filler.empty() && pieces.size() < kFloodChunkBytes) pieces += filler;
  return Flood(std::string(kChunkedHead) + head, std::move(pieces));
}

Fault Fault::LongBody(std::uint64_t length, std::uint64_t sent) {
  return Flood(utils::Sprintf("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: %d\r\n\r\n[",
                              length),
               std::string(kFloodChunkBytes, ' '), sent > 1 ? sent - 1 : 1);
}

Fault Fault::StrayReply(std::chrono::milliseconds after) {
  Fault f = OfKind(Kind::kStray);
  f.delay = after;
  return f;
}

Fault Fault::Rewrite(std::string from, std::string to) {
  Fault f = OfKind(Kind::kRewrite);
  f.rewrites.emplace_back(std::move(from), std::move(to));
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

Fault Fault::AndRewrite(std::string from, std::string to) && {
  rewrites.emplace_back(std::move(from), std::move(to));
  return std::move(*this);
}

Fault Fault::After(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

}  // namespace enginesim
