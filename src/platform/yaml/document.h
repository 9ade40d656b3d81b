// A YAML document as a tree of nodes, read with libyaml. Aliases are resolved while reading:
// an alias is the anchored node itself, so a node may have more than one parent. All nodes
// live in one flat array, so a document of any depth is freed without recursion.
//
// What a document may hold is bounded, so that memory follows a small multiple of what is
// meant rather than of the text: a sequence keeps its first kMaxSequenceItems items and only
// counts the rest (neither they nor what they hold are built), and a document of more than
// kMaxNodes nodes is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/utils/result.h"
#include "platform/yaml/scalar.h"

namespace yaml {

using NodeId = int32_t;
inline constexpr NodeId kNoNode = -1;

inline constexpr size_t kMaxSequenceItems = 1000;
inline constexpr size_t kMaxNodes = size_t{1} << 18;

enum class Kind { kScalar, kSequence, kMapping };

struct Node {
  Kind kind = Kind::kScalar;
  std::string tag;               // as error texts show it: "!!int", "!!map", "!custom"
  Scalar scalar;                 // the scalar's meaning; tag kStr for custom tags
  bool valid = true;             // false when an explicit tag does not fit the text
  std::string value;             // the scalar's text, quotes and escapes resolved
  int line = 0;                  // where the node begins, counted from 1
  std::vector<NodeId> children;  // sequence items; mapping keys and values alternating
  size_t items_left_out = 0;     // sequence items past kMaxSequenceItems, not built
};

class Document {
 public:
  // True when the stream held no document at all.
  bool empty() const { return root_ == kNoNode; }
  NodeId root() const { return root_; }
  const Node& node(NodeId id) const { return nodes_[static_cast<size_t>(id)]; }
  size_t size() const { return nodes_.size(); }

 private:
  friend class DocumentBuilder;
  std::deque<Node> nodes_;  // a deque: growing never copies what is built
  NodeId root_ = kNoNode;
};

// Fills `buffer` with up to `size` bytes of input; 0 means the end of the input.
using Source = std::function<utils::Result<size_t>(char* buffer, size_t size)>;

// The first document of a stream; later documents are not read. Syntax errors read
// "yaml: line N: <problem>" (the line left out when unknown); a failing source gives the
// source's own error.
utils::Result<Document> ParseFirstDocument(std::string_view text);
utils::Result<Document> ParseFirstDocument(const Source& source);

}  // namespace yaml
