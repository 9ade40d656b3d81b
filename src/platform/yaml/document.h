// A YAML document as a tree of nodes, read with libyaml. Aliases are resolved while reading:
// an alias is the anchored node itself, so a node may have more than one parent. All nodes
// live in one flat array, so a document of any depth is freed without recursion.
//
// What a document may hold is bounded, so that memory follows a small multiple of what is
// meant rather than of the text: a sequence keeps its first kMaxSequenceItems items and only
// counts the rest (neither they nor what they hold are built), and a document of more than
// kMaxNodes nodes is refused. A node is kept in 32 bytes, its text in one buffer and its items
// in another; what a scalar means is worked out when the node is looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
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

enum class Kind : uint8_t { kScalar, kSequence, kMapping };

// One node as it is read: a view into its document, valid while the document lives.
struct Node {
  Kind kind = Kind::kScalar;
  std::string tag;                   // as error texts show it: "!!int", "!!map", "!custom"
  Scalar scalar;                     // the scalar's meaning; tag kStr for custom tags
  bool valid = true;                 // false when an explicit tag does not fit the text
  std::string_view value;            // the scalar's text, quotes and escapes resolved
  int line = 0;                      // where the node begins, counted from 1
  std::span<const NodeId> children;  // sequence items; mapping keys and values alternating
  size_t items_left_out = 0;         // sequence items past kMaxSequenceItems, not built
};

class Document {
 public:
  // True when the stream held no document at all.
  bool empty() const { return root_ == kNoNode; }
  NodeId root() const { return root_; }
  Node node(NodeId id) const;
  size_t size() const { return nodes_.size(); }

 private:
  friend class DocumentBuilder;
  // How a node's tag and meaning follow from what was read.
  enum class Form : uint8_t {
    kPlain,       // an untagged plain scalar: resolved by the YAML 1.1 rules
    kText,        // an untagged quoted or block scalar, or one tagged "!": a string
    kStandard,    // a scalar under a standard tag
    kCustom,      // a scalar under another tag: a string
    kCollection,  // a sequence or a mapping
  };
  struct Stored {
    Kind kind = Kind::kScalar;
    Form form = Form::kPlain;
    Tag tag = Tag::kStr;  // kStandard and kCollection
    uint32_t line = 0;
    uint32_t value_at = 0, value_size = 0;        // in values_
    uint32_t children_at = 0, children_size = 0;  // in children_
    uint32_t items_left_out = 0;
    uint32_t custom_tag = 0;  // in custom_tags_
  };

  std::deque<Stored> nodes_;  // a deque: growing never copies what is built
  std::string values_;        // every scalar's text, one after another
  std::vector<NodeId> children_;
  std::deque<std::string> custom_tags_;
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
