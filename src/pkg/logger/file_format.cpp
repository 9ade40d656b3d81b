#include "pkg/logger/file_format.h"

#include <charconv>

#include "pkg/logger/levels.h"
#include "pkg/logger/local_time.h"

namespace logger {
namespace {

constexpr std::string_view kExtends = "%extends%";

// The text of a field value; only called for the kinds IsWritten accepts.
struct FieldText {
  std::string operator()(const std::string& s) const { return s; }
  std::string operator()(bool b) const { return b ? "true" : "false"; }
  std::string operator()(int64_t v) const {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }
  std::string operator()(std::chrono::system_clock::time_point t) const {
    return FormatLongTime(t);
  }
  std::string operator()(const utils::Error&) const { return {}; }
  std::string operator()(double) const { return {}; }
};

bool IsWritten(const FieldValue& value) {
  return !std::holds_alternative<utils::Error>(value) && !std::holds_alternative<double>(value);
}

void ReplaceFirst(std::string& text, std::string_view placeholder, std::string_view with) {
  size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), with);
}

// Each written field goes in front of the "%extends%" placeholder, which is then removed; the
// same first-occurrence replacement as the template's other placeholders.
std::string FieldsText(std::span<const Field> fields) {
  std::string text(kExtends);
  for (const Field& field : fields) {
    if (!IsWritten(field.value)) continue;
    std::string entry = field.key + "=" + std::visit(FieldText{}, field.value) + " ";
    entry += kExtends;
    ReplaceFirst(text, kExtends, entry);
  }
  ReplaceFirst(text, kExtends, "");
  return text;
}

void AppendCaller(std::string& line, const std::source_location& caller) {
  line += '[';
  line += caller.file_name();
  line += ':';
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, caller.line());
  line.append(buf, r.ptr);
  line += ']';
}

}  // namespace

std::string FormatFileLine(const Record& record) {
  std::string line;
  line.reserve(160 + record.message.size());
  line += '[';
  line += FileLevelName(record.level);
  line += "] ";
  AppendRfc3339(line, record.time);
  line += "  ";
  if (record.caller != nullptr) AppendCaller(line, *record.caller);
  line += ": ";
  if (!record.fields.empty()) line += FieldsText(record.fields);
  line += ' ';
  line += record.message;
  line += '\n';
  return line;
}

}  // namespace logger
