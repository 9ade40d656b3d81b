#include "platform/prom/text_format.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/prom/float_format.h"

namespace prom {
namespace {

bool NeedsEscape(char c, bool quote) { return c == '\\' || c == '\n' || (quote && c == '"'); }

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;

// Nonzero when some byte of `word` equals `c`.
uint64_t HasByte(uint64_t word, char c) {
  uint64_t x = word ^ (kEveryByte * static_cast<unsigned char>(c));
  return (x - kEveryByte) & ~x & (kEveryByte << 7);
}

// Position of the first character that needs an escape, or npos. Label values are long IDs and
// names almost never holding one, so eight bytes are checked at a time.
size_t FindEscape(std::string_view text, bool quote) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (HasByte(word, '\\') | HasByte(word, '\n') | (quote ? HasByte(word, '"') : 0)) break;
  }
  for (; i < text.size(); ++i) {
    if (NeedsEscape(text[i], quote)) return i;
  }
  return std::string_view::npos;
}

// Appends `text` with `\` and line feeds escaped, and also `"` when `quote` is set.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (size_t pos = FindEscape(text, quote); pos != std::string_view::npos;
       pos = FindEscape(text, quote)) {
    out.append(text.data(), pos);
    out += '\\';
    out += text[pos] == '\n' ? 'n' : text[pos];
    text.remove_prefix(pos + 1);
  }
  out.append(text);
}

// The text before each label value of one layout: `{a="`, `",b="`, ...
class LabelPrefixes {
 public:
  const std::vector<std::string>& For(const LabelLayout* layout) {
    if (layout == layout_) return prefixes_;
    layout_ = layout;
    prefixes_.resize(layout->names.size());
    for (size_t i = 0; i < prefixes_.size(); ++i) {
      prefixes_[i].assign(i == 0 ? "{" : "\",");
      prefixes_[i] += layout->names[i];
      prefixes_[i] += "=\"";
    }
    return prefixes_;
  }

 private:
  const LabelLayout* layout_ = nullptr;
  std::vector<std::string> prefixes_;
};

void AppendSample(std::string& out, const Family& family, const Sample& sample,
                  const std::vector<std::string>& prefixes) {
  out += family.name;
  // The samples of one container share their values, which are checked for escapes once.
  const bool plain = sample.values.NoneNeedsEscape();
  for (size_t i = 0; i < sample.values.size(); ++i) {
    out += prefixes[i];
    if (plain) {
      out += sample.values[i];
    } else {
      AppendEscaped(out, sample.values[i], true);
    }
  }
  out += sample.values.empty() ? " " : "\"} ";
  AppendFloat(out, sample.value);
  out += '\n';
}

}  // namespace

bool NeedsLabelEscape(std::string_view value) {
  return FindEscape(value, true) != std::string_view::npos;
}

void AppendText(const Family& family, std::string& out) {
  out += "# HELP ";
  out += family.name;
  out += ' ';
  AppendEscaped(out, family.help, false);
  out += "\n# TYPE ";
  out += family.name;
  out += ' ';
  out += MetricTypeName(family.type);
  out += '\n';
  LabelPrefixes prefixes;
  for (const Sample& sample : family.samples) {
    AppendSample(out, family, sample, prefixes.For(sample.labels));
  }
}

}  // namespace prom
