#include "platform/prom/proto_text.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "pkg/utils/ascii.h"

namespace prom {
namespace {

// C-style escapes: the named ones, and three octal digits for every other byte outside
// printable ASCII (UTF-8 sequences included).
void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kOctal[] = "01234567";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '"':
      case '\'':
      case '\\':
        out += '\\';
        out += c;
        continue;
      default:
        break;
    }
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
      continue;
    }
    out += '\\';
    out += kOctal[byte >> 6];
    out += kOctal[(byte >> 3) & 7];
    out += kOctal[byte & 7];
  }
}

// The shortest of %.15g and %.17g that reads back as the same double; inf, -inf and nan by name.
void AppendDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[32];
  for (int precision : {15, 17}) {
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    double back = 0;
    std::from_chars(buffer, end, back);
    if (back == value || precision == 17) {
      out.append(buffer, end);
      return;
    }
  }
}

// Fields and nested messages, one per line with two spaces of indent per level, or all on one
// line with each followed by a space.
class Printer {
 public:
  Printer(std::string& out, bool single_line) : out_(out), single_line_(single_line) {}

  void BeginMessage(std::string_view field) {
    Indent();
    out_ += field;
    out_ += single_line_ ? " { " : " {\n";
    ++depth_;
  }

  void EndMessage() {
    --depth_;
    Indent();
    out_ += single_line_ ? "} " : "}\n";
  }

  void String(std::string_view field, std::string_view value) {
    BeginField(field);
    out_ += '"';
    AppendEscaped(out_, value);
    out_ += '"';
    EndField();
  }

  // An enum value's name: the type's name in capitals.
  void Type(std::string_view field, MetricType type) {
    BeginField(field);
    for (char c : MetricTypeName(type)) out_ += utils::ToUpperAscii(c);
    EndField();
  }

  void Double(std::string_view field, double value) {
    BeginField(field);
    AppendDouble(out_, value);
    EndField();
  }

 private:
  void Indent() {
    if (!single_line_) out_.append(2 * depth_, ' ');
  }

  void BeginField(std::string_view field) {
    Indent();
    out_ += field;
    out_ += ": ";
  }

  void EndField() { out_ += single_line_ ? ' ' : '\n'; }

  std::string& out_;
  bool single_line_;
  size_t depth_ = 0;
};

// The fields of one Metric message: its label pairs, then its value.
void PrintMetricFields(Printer& printer, const Sample& sample, MetricType type) {
  for (size_t i = 0; i < sample.values.size(); ++i) {
    printer.BeginMessage("label");
    printer.String("name", sample.labels->names[i]);
    printer.String("value", sample.values[i]);
    printer.EndMessage();
  }
  printer.BeginMessage(MetricTypeName(type));
  printer.Double("value", sample.value);
  printer.EndMessage();
}

void AppendFamily(const Family& family, bool single_line, std::string& out) {
  Printer printer(out, single_line);
  printer.String("name", family.name);
  printer.String("help", family.help);
  printer.Type("type", family.type);
  for (const Sample& sample : family.samples) {
    printer.BeginMessage("metric");
    PrintMetricFields(printer, sample, family.type);
    printer.EndMessage();
  }
  if (single_line && out.ends_with(' ')) out.pop_back();
  out += '\n';
}

}  // namespace

std::string CompactSampleText(const Sample& sample, MetricType type) {
  std::string text;
  Printer printer(text, true);
  PrintMetricFields(printer, sample, type);
  if (text.ends_with(' ')) text.pop_back();
  return text;
}

void AppendProtoText(const Family& family, std::string& out) { AppendFamily(family, false, out); }

void AppendProtoCompactText(const Family& family, std::string& out) {
  AppendFamily(family, true, out);
}

}  // namespace prom
