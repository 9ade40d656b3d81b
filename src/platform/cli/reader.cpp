/*
 * Walks the arguments from the front of a queue and records which option each one gives, with its
 * text unconverted. Working from a queue lets an option take the following argument as its value
 * and lets an argument file put its lines where its "@" argument stood. Both long and short forms
 * end in the same steps: find the index, refuse a repeat, record the value. The first error stops
 * the walk, and what was recorded before it is still returned.
 */
#include "platform/cli/reader.h"

#include <deque>
#include <optional>
#include <string_view>

#include "pkg/utils/format.h"
#include "platform/cli/args_file.h"

namespace cli {
namespace {

// Length of the UTF-8 sequence whose lead byte is `c` (1 for anything that is not a lead byte).
size_t Utf8Length(unsigned char c) {
  // The high bits of a lead byte tell the length: 0xC3 & 0xE0 is 0xC0, so two bytes.
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

class ArgumentReader {
 public:
  ArgumentReader(std::span<const Option> options, std::span<const std::string> args)
      : options_(options), seen_(options.size(), false) {
    for (const std::string& arg : args) pending_.push_back(Pending{arg, false});
  }

  Reading Read() {
    while (!reading_.error && !pending_.empty()) {
      Pending next = PopPending();
      ReadOne(next.text, next.from_file);
    }
    // Moves the result out, so a reader serves for one call.
    return std::move(reading_);
  }

 private:
  struct Pending {
    std::string text;
    bool from_file = false;  // a line of an argument file
  };

  Pending PopPending() {
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    return next;
  }

  void ReadOne(const std::string& arg, bool from_file) {
    // With no positional arguments in the program, whatever follows "--" is an error.
    if (options_ended_) return Unexpected(arg);
    if (arg == "--") {
      options_ended_ = true;
    } else if (arg.starts_with("--")) {
      // A lone "-" fails this test and the next one and ends up as unexpected.
      ReadLong(arg);
    } else if (arg.size() > 1 && arg[0] == '-') {
      ReadShorts(arg);
    } else if (arg.starts_with("@") && !from_file) {
      // The file's lines are taken as written: an "@" among them names no further file.
      ExpandFile(arg.substr(1));
    } else {
      Unexpected(arg);
    }
  }

  void ReadLong(std::string_view arg) {
    std::string_view body = arg.substr(2);
    // Splits at the first "=", so "--a=b=c" has the value "b=c". "--a=" has an empty value, which
    // differs from having none.
    size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string_view::npos) value = std::string(body.substr(equals + 1));
    std::string written = utils::Sprintf("--%s", name);

    bool negated = false;
    // The full name is tried first, so an option declared as "no-x" wins over the negation of "x".
    std::optional<size_t> index = FindLong(name);
    if (!index && name.starts_with("no-")) {
      index = FindLong(name.substr(3));
      negated = index.has_value();
      // Only flags can be negated; "--no-config" for an option with a value is reported as
      // unknown.
      if (index && TakesValue(options_[*index])) index.reset();
    }
    if (!index) return Fail(utils::Sprintf("unknown long flag '%s'", written));
    if (!MarkSeen(*index)) return;
    if (IsFlag(options_[*index])) {
      Give(*index, negated ? "false" : "true");
      // A flag takes no value: the text after "=" stands alone as a positional argument.
      if (value) Unexpected(*value);
      return;
    }
    if (value) return Give(*index, std::move(*value));
    TakeNextValue(*index, written);
  }

  void ReadShorts(std::string_view arg) {
    for (size_t i = 1; i < arg.size();) {
      // Steps by whole characters so that the error below quotes a complete letter, not half of
      // one.
      size_t length = Utf8Length(static_cast<unsigned char>(arg[i]));
      std::string written = utils::Sprintf("-%s", arg.substr(i, length));
      std::optional<size_t> index = FindShort(arg.substr(i, length));
      if (!index) return Fail(utils::Sprintf("unknown short flag '%s'", written));
      if (!MarkSeen(*index)) return;
      i += length;
      if (IsFlag(options_[*index])) {
        Give(*index, "true");
        continue;
      }
      // The rest of the group is the value: with v a flag and c taking a value, "-vcfile" gives v,
      // then c with "file".
      if (i < arg.size()) return Give(*index, std::string(arg.substr(i)));
      return TakeNextValue(*index, written);
    }
  }

  void TakeNextValue(size_t index, const std::string& written) {
    // A value that starts with "-" must be attached, as in "--name=-5". A following "@file" is
    // taken literally as the value and not expanded.
    if (pending_.empty() || pending_.front().text.starts_with("-")) {
      return Fail(utils::Sprintf("expected argument for flag '%s'", written));
    }
    Give(index, PopPending().text);
  }

  void ExpandFile(const std::string& path) {
    if (path.empty()) return Fail("expected @ file to expand arguments from");
    utils::Result<std::vector<std::string>> lines = ReadArgumentsFile(path);
    if (!lines) return Fail(lines.error());
    // Pushed in reverse to keep the file's order: lines a, b go in as b, then a, and come out as
    // a, b ahead of the remaining arguments.
    for (auto line = lines->rbegin(); line != lines->rend(); ++line) {
      pending_.push_front(Pending{std::move(*line), true});
    }
  }

  std::optional<size_t> FindLong(std::string_view name) const {
    for (size_t i = 0; i < options_.size(); ++i) {
      if (options_[i].name == name) return i;
    }
    return std::nullopt;
  }

  std::optional<size_t> FindShort(std::string_view letter) const {
    // Short letters are single bytes, so a multi-byte character cannot match.
    if (letter.size() != 1) return std::nullopt;
    for (size_t i = 0; i < options_.size(); ++i) {
      // Without the test for 0, a NUL byte in an argument would match an option that has no short
      // letter.
      if (options_[i].short_letter != 0 && options_[i].short_letter == letter[0]) return i;
    }
    return std::nullopt;
  }

  // False (with the error held) when the option was given before.
  bool MarkSeen(size_t index) {
    // Spellings share one index, so "-c" after "--config", or "--no-x" after "--x", is a repeat
    // too.
    if (seen_[index]) {
      Fail(utils::Sprintf("flag '%s' cannot be repeated", options_[index].name));
      return false;
    }
    seen_[index] = true;
    return true;
  }

  void Give(size_t index, std::string value) {
    reading_.given.push_back(Given{index, std::move(value)});
  }
  void Unexpected(std::string_view arg) { Fail(utils::Sprintf("unexpected %s", arg)); }
  void Fail(std::string message) { Fail(utils::Error(std::move(message))); }
  void Fail(utils::Error error) {
    // Keeps the first error. Callers return right after failing, and the loop in Read then stops.
    if (!reading_.error) reading_.error = std::move(error);
  }

  // Borrowed, and indexed in step with seen_; the indexes handed out refer to this order.
  std::span<const Option> options_;
  std::deque<Pending> pending_;
  std::vector<bool> seen_;
  bool options_ended_ = false;
  Reading reading_;
};

}  // namespace

Reading ReadArguments(std::span<const Option> options, std::span<const std::string> args) {
  return ArgumentReader(options, args).Read();
}

}  // namespace cli
