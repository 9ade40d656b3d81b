#include "platform/yaml/decoder.h"

#include <algorithm>
#include <cmath>
#include <ranges>

#include "pkg/utils/format.h"

namespace yaml {
namespace {

// Work limits. Without aliases the decoding visits each mapping entry at most once; a document
// whose aliases and merge keys would make it visit more than this many entries, or four per
// node of the document if that is more, is refused, and so is one whose merge keys nest deeper.
constexpr size_t kMinEntriesAllowed = 1 << 16;
constexpr int kMaxDepth = 500;

constexpr std::string_view kUnmarshalErrors = "yaml: unmarshal errors:";

bool IsNull(const Node& n) {
  return n.kind == Kind::kScalar && n.scalar.tag == Tag::kNull && n.valid;
}

bool IsMergeKey(const Node& n) { return n.kind == Kind::kScalar && n.scalar.tag == Tag::kMerge; }

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Truncates a finite double toward zero when the result fits an int64.
std::optional<int64_t> Truncate(double d) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!std::isfinite(d) || d < -kTwoTo63 || d >= kTwoTo63) return std::nullopt;
  return static_cast<int64_t>(std::trunc(d));
}

// An integer or float scalar as an int64.
std::optional<int64_t> Number(const Node& n) {
  if (n.kind != Kind::kScalar || !n.valid) return std::nullopt;
  if (n.scalar.tag == Tag::kInt) return n.scalar.integer;
  if (n.scalar.tag == Tag::kFloat) return Truncate(n.scalar.number);
  return std::nullopt;
}

}  // namespace

std::string ShortValue(std::string_view value) {
  size_t chars = 0;
  size_t cut = value.size();
  for (size_t i = 0; i < value.size(); ++i) {
    if (IsUtf8Continuation(value[i])) continue;
    if (chars == 7) cut = i;
    ++chars;
  }
  if (chars < 11) return std::string(value);
  return std::string(value.substr(0, cut)) + "...";
}

void Decoder::TypeError(const Node& n, std::string_view type_name) {
  std::string shown;
  if (n.kind == Kind::kScalar) shown = " `" + ShortValue(n.value) + "`";
  type_errors_.push_back(
      utils::Sprintf("line %d: cannot unmarshal %s%s into %s", n.line, n.tag, shown, type_name));
}

void Decoder::Decode(NodeId id, std::string& out) {
  const Node& n = node(id);
  if (n.kind != Kind::kScalar) return TypeError(n, "string");
  out = IsNull(n) ? std::string() : std::string(n.value);
}

void Decoder::Decode(NodeId id, std::vector<std::string>& out) {
  const Node& n = node(id);
  if (IsNull(n)) {
    out.clear();
    return;
  }
  if (n.kind != Kind::kSequence) return TypeError(n, "[]string");
  out.clear();
  for (NodeId item : n.children) {
    if (node(item).kind != Kind::kScalar) {
      TypeError(node(item), "string");
      continue;
    }
    Decode(item, out.emplace_back());
  }
}

void Decoder::Decode(NodeId id, int64_t& out) {
  const Node& n = node(id);
  if (IsNull(n)) {
    out = 0;
  } else if (std::optional<int64_t> v = Number(n)) {
    out = *v;
  } else {
    TypeError(n, "int64");
  }
}

void Decoder::Decode(NodeId id, bool& out) {
  const Node& n = node(id);
  if (IsNull(n)) {
    out = false;
  } else if (n.kind == Kind::kScalar && n.scalar.tag == Tag::kBool && n.valid) {
    out = n.scalar.boolean;
  } else {
    TypeError(n, "bool");
  }
}

void Decoder::Decode(NodeId id, utils::Duration& out) {
  const Node& n = node(id);
  if (IsNull(n)) {
    out = utils::Duration{};
    return;
  }
  if (std::optional<int64_t> ns = Number(n)) {
    out = utils::Duration{*ns};
    return;
  }
  if (n.kind == Kind::kScalar && n.scalar.tag == Tag::kStr) {
    utils::Result<utils::Duration> parsed = utils::ParseDuration(n.value);
    if (parsed.ok()) {
      out = *parsed;
      return;
    }
  }
  TypeError(n, "duration");
}

bool Decoder::Spend(const Node& mapping) {
  entries_visited_ += mapping.children.size() / 2 + 1;
  if (entries_visited_ > std::max(kMinEntriesAllowed, 4 * doc_.size())) {
    fatal_ = utils::Error("yaml: document contains excessive aliasing");
  } else if (depth_ > kMaxDepth) {
    fatal_ = utils::Error(utils::Sprintf("yaml: line %d: merge keys nested more than %d deep",
                                         mapping.line, kMaxDepth));
  }
  return !fatal_;
}

void Decoder::DecodeMapping(NodeId id, std::string_view type_name, const ZeroFn& zero,
                            const FieldFn& field) {
  const Node& n = node(id);
  if (fatal_) return;
  if (IsNull(n)) return zero();
  if (n.kind != Kind::kMapping) return TypeError(n, type_name);
  ++depth_;
  if (Spend(n)) {
    const std::span<const NodeId> kv = n.children;
    // Merged mappings first, so the mapping's own keys override what they bring.
    for (size_t i = 0; i + 1 < kv.size() && !fatal_; i += 2) {
      if (IsMergeKey(node(kv[i]))) Merge(kv[i + 1], type_name, zero, field);
    }
    for (size_t i = 0; i + 1 < kv.size() && !fatal_; i += 2) {
      const Node& key = node(kv[i]);
      if (key.kind == Kind::kScalar && !IsMergeKey(key)) field(key.value, kv[i + 1]);
    }
  }
  --depth_;
}

void Decoder::Merge(NodeId source, std::string_view type_name, const ZeroFn& zero,
                    const FieldFn& field) {
  const Node& n = node(source);
  if (IsNull(n)) return;
  if (n.kind != Kind::kSequence) return DecodeMapping(source, type_name, zero, field);
  // In a list of merged mappings the earlier ones win, so they are applied last.
  for (NodeId item : n.children | std::views::reverse) {
    if (IsNull(node(item))) {
      TypeError(node(item), type_name);
    } else {
      DecodeMapping(item, type_name, zero, field);
    }
  }
}

utils::Error Decoder::Result() const {
  if (fatal_) return fatal_;
  if (type_errors_.empty()) return {};
  std::string text(kUnmarshalErrors);
  for (const std::string& line : type_errors_) text += "\n  " + line;
  return utils::Error(std::move(text));
}

}  // namespace yaml
