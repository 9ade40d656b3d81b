#include "tools/engine-sim/simulator.h"

namespace enginesim {

class Simulator::Impl {};

Fault Fault::Status(int status, std::string body, std::string content_type) {
  Fault f;
  f.kind = Kind::kStatus;
  f.status = status;
  f.body = std::move(body);
  f.content_type = std::move(content_type);
  return f;
}

utils::Result<std::unique_ptr<Simulator>> Simulator::StartUnix(std::string, Options) {
  return utils::Error("not implemented yet");
}
utils::Result<std::unique_ptr<Simulator>> Simulator::StartTcp(std::string, Options, int) {
  return utils::Error("not implemented yet");
}
Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Simulator::~Simulator() = default;

}  // namespace enginesim
