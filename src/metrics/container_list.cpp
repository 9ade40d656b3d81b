#include "metrics/container_list.h"

#include <algorithm>
#include <cstring>

#include "metrics/engine/json_text.h"
#include "metrics/ondemand_members.h"
#include "pkg/utils/format.h"

namespace metrics {

namespace {

using namespace on_demand;  // NOLINT: the reply readers of this file are all on demand

// An entry's buffer and parser longer than this are freed once it is decoded, so that one long
// entry does not stay allocated.
constexpr size_t kReusableEntryBytes = 64 * 1024;

bool IsJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// "Names": an array of strings (or null); only the first entry is kept.
utils::Error ReadFirstName(ondemand::value value, std::string& first) {
  first.clear();
  ondemand::json_type type;
  if (auto err = TypeOf(value, type)) return JsonError(err);
  if (type == ondemand::json_type::null) return {};
  if (type != ondemand::json_type::array) return NotA(type, "Names", "an array of strings");
  ondemand::array names;
  if (auto err = value.get_array().get(names)) return JsonError(err);
  bool is_first = true;
  std::string text;
  for (auto entry : names) {
    ondemand::value name;
    if (auto err = entry.get(name)) return JsonError(err);
    if (utils::Error err = ReadString(name, "Names", is_first ? first : text)) return err;
    is_first = false;
  }
  return {};
}

bool Keeps(const ListMembers& members, std::string_view key) {
  return members.all_labels || std::find(members.label_keys.begin(), members.label_keys.end(),
                                         key) != members.label_keys.end();
}

// "Labels": an object of strings (or null); only the labels `members` keeps are stored, but
// every value must be a string.
utils::Error ReadLabels(ondemand::value value, const ListMembers& members,
                        std::vector<std::pair<std::string, std::string>>& labels) {
  labels.clear();
  std::string skipped;
  return ForEachField(value, "Labels", "an object of strings",
                      [&](std::string_view key, ondemand::value member) {
                        if (!Keeps(members, key)) return ReadString(member, "Labels", skipped);
                        std::string& text = labels.emplace_back(key, std::string()).second;
                        return ReadString(member, "Labels", text);
                      });
}

// "Created": an integer (or null, read as 0).
utils::Error ReadCreated(ondemand::value value, int64_t& created) {
  created = 0;
  ondemand::json_type type;
  if (auto err = TypeOf(value, type)) return JsonError(err);
  if (type == ondemand::json_type::null) return {};
  if (type != ondemand::json_type::number) return NotA(type, "Created", "an integer");
  if (auto err = value.get_int64().get(created)) return JsonError(err);
  return {};
}

bool WantsLabels(const ListMembers& members) {
  return members.all_labels || !members.label_keys.empty();
}

utils::Error ReadSummary(ondemand::document& doc, const ListMembers& members,
                         ContainerSummary& summary) {
  return ForEachField(doc, "container", "an object",
                      [&](std::string_view key, ondemand::value member) {
                        if (key == "Id") return ReadString(member, "Id", summary.ID);
                        if (key == "Names" && members.names) {
                          return ReadFirstName(member, summary.FirstName);
                        }
                        if (key == "Image" && members.image_and_created) {
                          return ReadString(member, "Image", summary.Image);
                        }
                        if (key == "Created" && members.image_and_created) {
                          return ReadCreated(member, summary.Created);
                        }
                        if (key == "State" && members.state) {
                          return ReadString(member, "State", summary.State);
                        }
                        if (key == "Labels" && WantsLabels(members)) {
                          return ReadLabels(member, members, summary.Labels);
                        }
                        return utils::Error();
                      });
}

// The heap a string takes beyond its object.
size_t HeapOf(const std::string& s) {
  const size_t kInline = std::string().capacity();
  return s.capacity() > kInline ? s.capacity() + 1 : 0;
}

// What a summary takes: its object twice (a vector that grows holds up to twice its
// entries), its strings and its labels.
size_t HeldBytes(const ContainerSummary& summary) {
  size_t bytes = 2 * sizeof(ContainerSummary) + HeapOf(summary.ID) + HeapOf(summary.FirstName) +
                 HeapOf(summary.Image) + HeapOf(summary.State);
  bytes += summary.Labels.capacity() * sizeof(summary.Labels[0]);
  for (const auto& [key, value] : summary.Labels) bytes += HeapOf(key) + HeapOf(value);
  return bytes;
}

// The error for a list that is some other JSON value than an array or null, by its first byte.
utils::Error NotAList(char first) {
  ondemand::json_type type = ondemand::json_type::number;
  switch (first) {
    case '{':
      type = ondemand::json_type::object;
      break;
    case '"':
      type = ondemand::json_type::string;
      break;
    case 't':
    case 'f':
      type = ondemand::json_type::boolean;
      break;
    case '-':
      break;
    default:
      if (first < '0' || first > '9') return JsonError(simdjson::TAPE_ERROR);
  }
  return NotA(type, "containers", "an array");
}

}  // namespace

struct ContainerListReader::Parser {
  ondemand::parser parser;
};

ContainerListReader::ContainerListReader(ListMembers members) : members_(std::move(members)) {}

ContainerListReader::~ContainerListReader() = default;

utils::Error ContainerListReader::Fail(utils::Error err) {
  state_ = State::kFailed;
  failure_ = err;
  containers_ = {};
  entry_ = {};
  parser_.reset();
  return err;
}

utils::Error ContainerListReader::Feed(std::string_view bytes) {
  if (state_ == State::kFailed) return failure_;
  utils::Error err;
  while (!bytes.empty() && !err) {
    size_t used = state_ == State::kEntry ? FeedEntry(bytes, err) : FeedOutsideEntry(bytes, err);
    bytes.remove_prefix(used);
  }
  return err ? Fail(std::move(err)) : utils::Error();
}

size_t ContainerListReader::FeedOutsideEntry(std::string_view bytes, utils::Error& err) {
  static constexpr std::string_view kNull = "null";
  size_t i = 0;
  for (; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (state_ == State::kNull) {
      if (c != kNull[null_read_]) {
        err = JsonError(simdjson::N_ATOM_ERROR);
        return i;
      }
      if (++null_read_ == kNull.size()) state_ = State::kClosed;
      continue;
    }
    if (IsJsonSpace(c)) continue;
    switch (state_) {
      case State::kStart:
        if (c == '[') {
          state_ = State::kOpen;
        } else if (c == 'n') {
          state_ = State::kNull;
          null_read_ = 1;
        } else {
          err = NotAList(c);
          return i;
        }
        break;
      case State::kOpen:
        if (c == ']') {
          state_ = State::kClosed;
          break;
        }
        [[fallthrough]];
      case State::kBeforeEntry:
        state_ = State::kEntry;
        return i;
      default:  // kClosed
        err = JsonError(simdjson::TRAILING_CONTENT);
        return i;
    }
  }
  return i;
}

namespace {

// True when some byte of the eight in `word` is `byte`.
constexpr bool HoldsByte(uint64_t word, char byte) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
  return ((x - kOnes) & ~x & kHighs) != 0;
}

// The first byte from `p` on that is a quote or a backslash, or `end`: eight bytes at a time
// while they hold neither, since most of a list is strings.
const char* StringEnd(const char* p, const char* end) {
  uint64_t word;
  while (end - p >= static_cast<std::ptrdiff_t>(sizeof word)) {
    std::memcpy(&word, p, sizeof word);
    if (HoldsByte(word, '"') || HoldsByte(word, '\\')) break;
    p += sizeof word;
  }
  while (p != end && *p != '"' && *p != '\\') ++p;
  return p;
}

}  // namespace

size_t ContainerListReader::FeedEntry(std::string_view bytes, utils::Error& err) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* p = begin;
  bool ended = false;
  while (p != end && !ended) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
        ++p;
        continue;
      }
      p = StringEnd(p, end);
      if (p == end) break;
      if (*p++ == '\\') {
        escaped_ = true;
      } else {
        in_string_ = false;
      }
      continue;
    }
    switch (*p++) {
      case '"':
        in_string_ = true;
        break;
      case '{':
      case '[':
        ++depth_;
        break;
      case '}':
        if (depth_ == 0) {
          err = JsonError(simdjson::TAPE_ERROR);
          return static_cast<size_t>(p - begin);
        }
        --depth_;
        break;
      case ']':
        if (depth_ > 0) {
          --depth_;
        } else {
          ended = true;
          state_ = State::kClosed;
        }
        break;
      case ',':
        if (depth_ == 0) {
          ended = true;
          state_ = State::kBeforeEntry;
        }
        break;
      default:
        break;
    }
  }
  const size_t i = static_cast<size_t>(p - begin);
  // The byte that ended the entry is not part of it.
  const size_t taken = ended ? i - 1 : i;
  entry_.append(bytes.data(), taken);
  if (ended) err = DecodeEntry();
  return i;
}

utils::Error ContainerListReader::DecodeEntry() {
  engine::RepairJsonText(entry_);
  const size_t length = entry_.size();
  entry_.resize(length + simdjson::SIMDJSON_PADDING);
  if (!parser_) parser_ = std::make_unique<Parser>();
  ondemand::document doc;
  if (auto err = parser_->parser.iterate(entry_.data(), length, entry_.size()).get(doc)) {
    return JsonError(err);
  }
  ContainerSummary summary;
  if (utils::Error err = ReadSummary(doc, members_, summary)) return err;
  // Past the entry's one value, the iterator has no location left.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    return JsonError(simdjson::TRAILING_CONTENT);
  }
  if (length > kReusableEntryBytes) {
    entry_ = std::string();
    parser_.reset();
  } else {
    entry_.clear();
  }
  held_bytes_ += HeldBytes(summary);
  if (held_bytes_ > kMaxListReplyBytes) {
    return utils::Error(
        utils::Sprintf("the containers of the list take more than %d bytes", kMaxListReplyBytes));
  }
  containers_.push_back(std::move(summary));
  return {};
}

utils::Result<std::vector<ContainerSummary>> ContainerListReader::Finish() {
  switch (state_) {
    case State::kClosed:
      parser_.reset();
      return std::move(containers_);
    case State::kFailed:
      return failure_;
    case State::kStart:
      return Fail(JsonError(simdjson::EMPTY));
    case State::kNull:
      return Fail(JsonError(simdjson::N_ATOM_ERROR));
    default:
      return Fail(JsonError(simdjson::INCOMPLETE_ARRAY_OR_OBJECT));
  }
}

utils::Result<std::vector<ContainerSummary>> DecodeContainerList(std::string_view body,
                                                                 ListMembers members) {
  ContainerListReader reader(std::move(members));
  if (utils::Error err = reader.Feed(body)) return err;
  return reader.Finish();
}

}  // namespace metrics
