// The engine's list of running containers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/container_summary.h"
#include "pkg/utils/result.h"

namespace metrics {

// The longest list reply read: about 50,000 containers of Docker's list entries of 1.3 KB
// (with a few labels and mounts each, still tens of thousands).
inline constexpr size_t kMaxListReplyBytes = size_t{64} << 20;

// Reads a list reply as its bytes arrive: each entry is decoded into its summary as soon as it
// is whole, so the list costs its summaries and its longest entry, not its text. The reply is a
// JSON array (or null) of summaries with "Id" (string), "Names" (array of strings), "Image" and
// "State" (strings), "Created" (integer) and "Labels" (object of strings).
class ContainerListReader {
 public:
  explicit ContainerListReader(ListMembers members = {});
  ~ContainerListReader();
  ContainerListReader(const ContainerListReader&) = delete;
  ContainerListReader& operator=(const ContainerListReader&) = delete;
  // The next bytes of the reply; an error once they cannot continue a list.
  utils::Error Feed(std::string_view bytes);
  // The summaries, once the whole reply was fed.
  utils::Result<std::vector<ContainerSummary>> Finish();

 private:
  enum class State { kStart, kNull, kOpen, kBeforeEntry, kEntry, kClosed, kFailed };
  // Continues with `bytes` from State kStart, kNull, kOpen, kBeforeEntry or kClosed; gives how
  // many bytes it took.
  size_t FeedOutsideEntry(std::string_view bytes, utils::Error& err);
  // Continues the entry being read; gives how many bytes it took.
  size_t FeedEntry(std::string_view bytes, utils::Error& err);
  // Decodes the entry just read whole.
  utils::Error DecodeEntry();
  // Ends the list with `err`, which every later call gives again.
  utils::Error Fail(utils::Error err);
  struct Parser;

  const ListMembers members_;
  State state_ = State::kStart;
  std::string entry_;  // the entry being read, then simdjson's padding
  int depth_ = 0;      // open objects and arrays of the entry
  bool in_string_ = false;
  bool escaped_ = false;   // the previous byte in a string was a lone backslash
  size_t null_read_ = 0;   // bytes of "null" read
  size_t held_bytes_ = 0;  // what the summaries take, with their share of the vector
  utils::Error failure_;
  std::unique_ptr<Parser> parser_;  // simdjson's On-Demand parser, made for the first entry
  std::vector<ContainerSummary> containers_;
};

// Decodes a whole list reply, as ContainerListReader does.
utils::Result<std::vector<ContainerSummary>> DecodeContainerList(std::string_view body,
                                                                 ListMembers members = {});

}  // namespace metrics
