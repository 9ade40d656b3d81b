#include "metrics/event_stream_reader.h"

#include "pkg/utils/format.h"

namespace metrics {

namespace {

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

void EventStreamReader::Reset() {
  line_.clear();
  dropping_ = false;
}

void EventStreamReader::Feed(std::string_view bytes, const EventSink& event,
                             const ProblemSink& problem) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    if (!dropping_ && line_.size() + piece.size() > max_line_bytes_) {
      dropping_ = true;
      problem(utils::Sprintf("event line longer than %d bytes dropped", max_line_bytes_));
      line_.clear();
      line_.shrink_to_fit();
    }
    if (!dropping_) {
      if (end == std::string_view::npos) {
        line_.append(piece);
      } else if (line_.empty()) {
        Line(piece, event, problem);
      } else {
        line_.append(piece);
        Line(line_, event, problem);
        line_.clear();
      }
    }
    if (end != std::string_view::npos) dropping_ = false;
    if (end == std::string_view::npos) break;
  }
}

void EventStreamReader::Line(std::string_view line, const EventSink& event,
                             const ProblemSink& problem) {
  if (IsBlank(line)) return;
  utils::Result<std::optional<ContainerEvent>> decoded = DecodeContainerEvent(line, json_);
  json_.ReleaseIfLargerThan(max_line_bytes_);
  if (!decoded) {
    problem(utils::Sprintf("unreadable event: %v", decoded.error()));
  } else if (*decoded) {
    event(**decoded);
  }
}

}  // namespace metrics
