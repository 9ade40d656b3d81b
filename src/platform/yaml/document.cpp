#include "platform/yaml/document.h"

#include <yaml.h>

#include <memory>
#include <unordered_map>
#include <utility>

#include "pkg/utils/format.h"

namespace yaml {
namespace {

// Collections nested deeper than this are refused: libyaml's scanner does work in proportion
// to the nesting for every token, so unbounded nesting costs quadratic time.
constexpr size_t kMaxDepth = 10000;

std::string Text(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// The line a parser error is reported at: where the scanner's construct began when it names
// one (an unterminated quote reports the quote's line), else where the problem was found.
int ErrorLine(const yaml_parser_t& parser) {
  if (parser.error == YAML_SCANNER_ERROR && parser.context) {
    return static_cast<int>(parser.context_mark.line) + 1;
  }
  if (parser.error == YAML_SCANNER_ERROR || parser.error == YAML_PARSER_ERROR) {
    return static_cast<int>(parser.problem_mark.line) + 1;
  }
  return 0;
}

utils::Error ParserError(const yaml_parser_t& parser) {
  std::string problem = parser.problem ? parser.problem : "unknown problem parsing YAML content";
  int line = ErrorLine(parser);
  if (line == 0) return utils::Error("yaml: " + problem);
  return utils::Error(utils::Sprintf("yaml: line %d: %s", line, problem));
}

struct Parser {
  yaml_parser_t raw;
  Parser() { yaml_parser_initialize(&raw); }
  ~Parser() { yaml_parser_delete(&raw); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t raw{};
  ~Event() { yaml_event_delete(&raw); }
};

// The input handler's state: the caller's source and its failure, if any.
struct SourceState {
  const Source* source;
  utils::Error error;
};

int ReadFromSource(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
  auto* state = static_cast<SourceState*>(data);
  utils::Result<size_t> n = (*state->source)(reinterpret_cast<char*>(buffer), size);
  if (!n.ok()) {
    state->error = n.error();
    return 0;
  }
  *size_read = *n;
  return 1;
}

}  // namespace

Node Document::node(NodeId id) const {
  const Stored& stored = nodes_[static_cast<size_t>(id)];
  Node n;
  n.kind = stored.kind;
  n.line = static_cast<int>(stored.line);
  n.items_left_out = stored.items_left_out;
  n.value = std::string_view(values_).substr(stored.value_at, stored.value_size);
  n.children = std::span<const NodeId>(children_).subspan(stored.children_at, stored.children_size);
  switch (stored.form) {
    case Form::kPlain:
      n.scalar = ResolvePlain(n.value);
      n.tag = TagName(n.scalar.tag);
      break;
    case Form::kText:
      n.tag = TagName(n.scalar.tag);
      break;
    case Form::kStandard: {
      TaggedScalar tagged = ResolveTagged(stored.tag, n.value);
      n.scalar = tagged.scalar;
      n.valid = tagged.valid;
      n.tag = TagName(stored.tag);
      break;
    }
    case Form::kCustom:
      n.tag = custom_tags_[stored.custom_tag];
      break;
    case Form::kCollection:
      n.scalar.tag = stored.tag;
      n.tag = TagName(stored.tag);
      break;
  }
  return n;
}

// Builds the tree from the event stream. Collections register their anchor when they end,
// so an alias inside its own anchored node is unknown and the tree never has a cycle.
class DocumentBuilder {
 public:
  // Takes one event; returns true when the first document is complete or the stream ended.
  utils::Result<bool> Take(const yaml_event_t& event) {
    if (skipping_ > 0 || StartsItemLeftOut(event)) {
      SkipLeftOut(event);
      return false;
    }
    switch (event.type) {
      case YAML_SCALAR_EVENT:
        return AddScalar(event);
      case YAML_ALIAS_EVENT:
        return AddAlias(event);
      case YAML_SEQUENCE_START_EVENT:
        return Open(event, Kind::kSequence, event.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT:
        return Open(event, Kind::kMapping, event.data.mapping_start.anchor);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        Close();
        return false;
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        return true;
      default:
        return false;
    }
  }

  Document Finish() { return std::move(doc_); }

 private:
  using Stored = Document::Stored;
  using Form = Document::Form;

  struct OpenCollection {
    NodeId id;
    std::string anchor;
    std::vector<NodeId> children;  // moved into the document's items when it closes
  };

  static uint32_t Line(const yaml_event_t& event) {
    return static_cast<uint32_t>(event.start_mark.line) + 1;
  }

  // An anchor inside an item left out: an alias to it is refused, since its node was not built.
  static constexpr NodeId kLeftOut = -2;

  // True when `event` begins an item of the open sequence past its first kMaxSequenceItems.
  bool StartsItemLeftOut(const yaml_event_t& event) {
    const bool item = event.type == YAML_SCALAR_EVENT || event.type == YAML_ALIAS_EVENT ||
                      event.type == YAML_SEQUENCE_START_EVENT ||
                      event.type == YAML_MAPPING_START_EVENT;
    if (!item || open_.empty()) return false;
    Stored& parent = doc_.nodes_[static_cast<size_t>(open_.back().id)];
    if (parent.kind != Kind::kSequence || open_.back().children.size() < kMaxSequenceItems) {
      return false;
    }
    ++parent.items_left_out;
    return true;
  }

  // Steps over `event` of an item left out, and over everything that item holds.
  void SkipLeftOut(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_SCALAR_EVENT:
        if (event.data.scalar.anchor) anchors_[Text(event.data.scalar.anchor)] = kLeftOut;
        break;
      case YAML_SEQUENCE_START_EVENT:
        if (event.data.sequence_start.anchor)
          anchors_[Text(event.data.sequence_start.anchor)] = kLeftOut;
        ++skipping_;
        break;
      case YAML_MAPPING_START_EVENT:
        if (event.data.mapping_start.anchor)
          anchors_[Text(event.data.mapping_start.anchor)] = kLeftOut;
        ++skipping_;
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --skipping_;
        break;
      default:
        break;
    }
  }

  // The error of a document that would pass kMaxNodes with the node `event` begins.
  utils::Error TooManyNodes(const yaml_event_t& event) const {
    return utils::Error(
        utils::Sprintf("yaml: line %d: document holds more than %d nodes", Line(event), kMaxNodes));
  }

  NodeId Add(const Stored& node) {
    auto id = static_cast<NodeId>(doc_.nodes_.size());
    doc_.nodes_.push_back(node);
    Attach(id);
    return id;
  }

  void Attach(NodeId id) {
    if (open_.empty()) {
      doc_.root_ = id;
    } else {
      open_.back().children.push_back(id);
    }
  }

  // How the scalar of `event` is read, and under which tag.
  void ResolveScalar(const yaml_event_t& event, Stored& node) {
    const auto& s = event.data.scalar;
    std::string tag = Text(s.tag);
    if (tag.empty() || tag == "!") {
      node.form = s.style == YAML_PLAIN_SCALAR_STYLE && tag.empty() ? Form::kPlain : Form::kText;
    } else if (std::optional<Tag> standard = StandardTag(tag)) {
      node.form = Form::kStandard;
      node.tag = *standard;
    } else {
      node.form = Form::kCustom;
      node.custom_tag = static_cast<uint32_t>(doc_.custom_tags_.size());
      doc_.custom_tags_.push_back(std::move(tag));
    }
  }

  utils::Result<bool> AddScalar(const yaml_event_t& event) {
    if (doc_.nodes_.size() >= kMaxNodes) return TooManyNodes(event);
    const size_t length = event.data.scalar.length;
    if (doc_.values_.size() + length > UINT32_MAX) {
      return utils::Error(utils::Sprintf("yaml: line %d: document too large", Line(event)));
    }
    Stored node;
    node.line = Line(event);
    node.value_at = static_cast<uint32_t>(doc_.values_.size());
    node.value_size = static_cast<uint32_t>(length);
    doc_.values_.append(reinterpret_cast<const char*>(event.data.scalar.value), length);
    ResolveScalar(event, node);
    NodeId id = Add(node);
    if (event.data.scalar.anchor) anchors_[Text(event.data.scalar.anchor)] = id;
    return false;
  }

  utils::Result<bool> AddAlias(const yaml_event_t& event) {
    std::string name = Text(event.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return utils::Error(
          utils::Sprintf("yaml: line %d: unknown anchor '%s' referenced", Line(event), name));
    }
    if (it->second == kLeftOut) {
      return utils::Error(utils::Sprintf(
          "yaml: line %d: anchor '%s' is in an item past the first %d of its sequence", Line(event),
          name, kMaxSequenceItems));
    }
    Attach(it->second);
    return false;
  }

  utils::Result<bool> Open(const yaml_event_t& event, Kind kind, const yaml_char_t* anchor) {
    if (open_.size() >= kMaxDepth) {
      return utils::Error(
          utils::Sprintf("yaml: line %d: exceeded max depth of %d", Line(event), kMaxDepth));
    }
    if (doc_.nodes_.size() >= kMaxNodes) return TooManyNodes(event);
    Stored node;
    node.kind = kind;
    node.form = Form::kCollection;
    node.line = Line(event);
    node.tag = kind == Kind::kMapping ? Tag::kMap : Tag::kSeq;
    NodeId id = Add(node);
    open_.push_back({id, Text(anchor), {}});
    return false;
  }

  void Close() {
    if (open_.empty()) return;
    OpenCollection done = std::move(open_.back());
    open_.pop_back();
    Stored& node = doc_.nodes_[static_cast<size_t>(done.id)];
    node.children_at = static_cast<uint32_t>(doc_.children_.size());
    node.children_size = static_cast<uint32_t>(done.children.size());
    doc_.children_.insert(doc_.children_.end(), done.children.begin(), done.children.end());
    if (!done.anchor.empty()) anchors_[done.anchor] = done.id;
  }

  Document doc_;
  std::vector<OpenCollection> open_;
  std::unordered_map<std::string, NodeId> anchors_;
  int skipping_ = 0;  // collections open inside an item left out
};

namespace {

utils::Result<Document> BuildFirstDocument(Parser& parser, const SourceState* source) {
  DocumentBuilder builder;
  for (;;) {
    Event event;
    if (!yaml_parser_parse(&parser.raw, &event.raw)) {
      if (source && source->error) return source->error;
      return ParserError(parser.raw);
    }
    utils::Result<bool> done = builder.Take(event.raw);
    if (!done.ok()) return done.error();
    if (*done) return builder.Finish();
  }
}

}  // namespace

utils::Result<Document> ParseFirstDocument(std::string_view text) {
  Parser parser;
  yaml_parser_set_input_string(&parser.raw, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  return BuildFirstDocument(parser, nullptr);
}

utils::Result<Document> ParseFirstDocument(const Source& source) {
  Parser parser;
  SourceState state{&source, {}};
  yaml_parser_set_input(&parser.raw, ReadFromSource, &state);
  return BuildFirstDocument(parser, &state);
}

}  // namespace yaml
