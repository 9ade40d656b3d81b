#include "platform/prom/text_format.h"

#include <string_view>
#include <vector>

#include "platform/prom/float_format.h"

namespace prom {
namespace {

std::string_view TypeName(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return "counter";
    case MetricType::kUntyped:
      return "untyped";
    case MetricType::kGauge:
      break;
  }
  return "gauge";
}

// Appends `text` with `\` and line feeds escaped, and also `"` when `quote` is set.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  std::string_view special = quote ? std::string_view("\\\n\"") : std::string_view("\\\n");
  size_t start = 0;
  for (size_t pos = text.find_first_of(special); pos != std::string_view::npos;
       pos = text.find_first_of(special, start)) {
    out.append(text.substr(start, pos - start));
    out += '\\';
    out += text[pos] == '\n' ? 'n' : text[pos];
    start = pos + 1;
  }
  out.append(text.substr(start));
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
  for (size_t i = 0; i < sample.values.size(); ++i) {
    out += prefixes[i];
    AppendEscaped(out, sample.values[i], true);
  }
  out += sample.values.empty() ? " " : "\"} ";
  AppendFloat(out, sample.value);
  out += '\n';
}

}  // namespace

void AppendText(const Family& family, std::string& out) {
  out += "# HELP ";
  out += family.name;
  out += ' ';
  AppendEscaped(out, family.help, false);
  out += "\n# TYPE ";
  out += family.name;
  out += ' ';
  out += TypeName(family.type);
  out += '\n';
  LabelPrefixes prefixes;
  for (const Sample& sample : family.samples) {
    AppendSample(out, family, sample, prefixes.For(sample.labels));
  }
}

}  // namespace prom
