#include "exporter/engines_section.h"

#include <algorithm>
#include <optional>

#include "exporter/engine_section.h"
#include "pkg/utils/ascii.h"
#include "pkg/utils/path_glob.h"

namespace exporter {
namespace {

constexpr std::string_view kSectionKey = "engines";
constexpr std::string_view kUnixScheme = "unix://";
constexpr char kSectionValue[] = "the engine section's value";
constexpr char kWithoutEngines[] = "the engine DOCKER_HOST names";

std::vector<yaml::Field<EngineEntry>> IdentityFields(SectionReading<EngineEntry>& reading) {
  return {
      reading.CheckedKey<std::string>("name", &EngineEntry::Name),
      reading.CheckedKey<std::string>("host", &EngineEntry::Host),
      reading.CheckedKey<std::string>("cert_path", &EngineEntry::CertPath),
      reading.CheckedKey<bool>("tls_verify", &EngineEntry::TlsVerify),
  };
}

// A key of the process that an entry gives: refused, the section's value holds.
yaml::Field<EngineSection> ProcessKey(SectionReading<EngineSection>& reading,
                                      std::string_view key) {
  return {
      key, [&reading, key](yaml::Decoder&, yaml::NodeId, EngineSection&) {
        reading.problems().push_back(
            {std::string(key),
             utils::Sprintf("%s holds for the whole exporter: set it in the engine section", key),
             kSectionValue});
      }};
}

// The `engine` keys an entry may override, and the refusal of the others.
std::vector<yaml::Field<EngineSection>> OverrideFields(SectionReading<EngineSection>& reading) {
  std::vector<yaml::Field<EngineSection>> fields = EngineFields(reading);
  for (yaml::Field<EngineSection>& field : fields) {
    if (std::find(std::begin(kServerLimitKeys), std::end(kServerLimitKeys), field.key) !=
        std::end(kServerLimitKeys)) {
      field = ProcessKey(reading, field.key);
    }
  }
  return fields;
}

// Why `host` cannot be an engine's address, or nothing. The address itself is parsed when the
// engine's client is made; here only what the list adds to a DOCKER_HOST value is checked.
std::optional<std::string> HostProblem(std::string_view host) {
  if (host.empty()) return std::string("an entry without a host");
  if (host.find("://") == std::string_view::npos) {
    return utils::Sprintf("unable to parse docker host `%s`", host);
  }
  if (!utils::HasWildcards(host)) return std::nullopt;
  if (!host.starts_with(kUnixScheme)) {
    return utils::Sprintf("host %q: only the path of a unix:// host may hold wildcards", host);
  }
  if (utils::Error err = utils::CheckPathGlob(host.substr(kUnixScheme.size()))) {
    return utils::Sprintf("host %q: %s", host, err.message());
  }
  return std::nullopt;
}

// The text of a node that is no list, as the decoder's type errors write it.
std::string NotAList(const yaml::Node& node) {
  std::string what = node.tag;
  if (node.kind == yaml::Kind::kScalar) what += " `" + yaml::ShortValue(node.value) + "`";
  return utils::Sprintf("line %d: cannot unmarshal %s into a list of engines", node.line, what);
}

class EnginesReader {
 public:
  EnginesReader(const yaml::Document& doc, const EngineConfig& section)
      : doc_(doc), section_{section, ServerLimits{}} {}

  EnginesReading Read(yaml::NodeId list) {
    const yaml::Node& node = doc_.node(list);
    if (node.kind == yaml::Kind::kSequence) {
      for (size_t i = 0; i < node.children.size(); ++i) ReadEntry(i, node.children[i]);
    } else if (!(node.kind == yaml::Kind::kScalar && node.scalar.tag == yaml::Tag::kNull)) {
      out_.problems.push_back({std::string(kSectionKey), NotAList(node), kWithoutEngines});
      return std::move(out_);
    }
    out_.given = !out_.entries.empty();
    // An empty list asks for nothing; one whose every entry was refused is reported.
    if (!out_.given && !node.children.empty()) {
      out_.problems.push_back(
          {std::string(kSectionKey), "the list has no usable entry", kWithoutEngines});
    }
    return std::move(out_);
  }

 private:
  void ReadEntry(size_t index, yaml::NodeId id) {
    SectionReading<EngineEntry> identity(doc_);
    const yaml::Schema<EngineEntry> identity_schema{"exporter.EngineEntry",
                                                    IdentityFields(identity)};
    EngineEntry entry;
    yaml::Decoder whole(doc_);
    whole.Decode(id, entry, identity_schema);
    const std::string label =
        metrics::IsEngineName(entry.Name) ? entry.Name : utils::Sprintf("#%d", index + 1);
    if (whole.failed() || !whole.type_errors().empty()) {
      const std::string reason =
          whole.failed() ? whole.Result().message() : whole.type_errors().front();
      return LeaveOut(label, reason);
    }
    SectionReading<EngineSection> overrides(doc_, section_);
    const yaml::Schema<EngineSection> override_schema{"exporter.EngineConfig",
                                                      OverrideFields(overrides)};
    EngineSection settings = section_;
    yaml::Decoder keys(doc_);
    keys.Decode(id, settings, override_schema);
    entry.Settings = settings;
    if (std::optional<std::string> reason = EntryProblem(identity.problems(), entry)) {
      return LeaveOut(label, *reason);
    }
    for (KeyProblem& problem : overrides.problems()) {
      if (problem.default_text.empty()) problem.default_text = kSectionValue;
      problem.key = label + "." + problem.key;
      out_.problems.push_back(std::move(problem));
    }
    for (KeyProblem& problem : identity.problems()) {
      problem.key = label + "." + problem.key;
      out_.problems.push_back(std::move(problem));
    }
    out_.entries.push_back(std::move(entry));
  }

  // Why `entry` cannot be watched, or nothing; `problems` are its identity keys' own.
  std::optional<std::string> EntryProblem(const std::vector<KeyProblem>& problems,
                                          const EngineEntry& entry) const {
    for (const KeyProblem& problem : problems) {
      if (problem.key != "tls_verify") return problem.key + ": " + problem.reason;
    }
    if (entry.Name.empty()) return std::string("an entry without a name");
    if (!metrics::IsEngineName(entry.Name)) {
      return utils::Sprintf(
          "name %q: an engine's name is 1 to %d letters, digits, \".\", \"_\" and \"-\"",
          entry.Name, metrics::kMaxEngineNameBytes);
    }
    for (const EngineEntry& earlier : out_.entries) {
      if (earlier.Name == entry.Name) {
        return utils::Sprintf("the name %q is taken by an earlier entry", entry.Name);
      }
    }
    if (std::optional<std::string> reason = HostProblem(entry.Host)) return reason;
    if (out_.entries.size() == kMaxEngineEntries) {
      return utils::Sprintf("more than %d entries", kMaxEngineEntries);
    }
    return std::nullopt;
  }

  void LeaveOut(const std::string& label, std::string reason) {
    out_.problems.push_back({label, std::move(reason), ""});
  }

  const yaml::Document& doc_;
  const EngineSection section_;  // the server's limits left at their defaults: never taken
  EnginesReading out_;
};

}  // namespace

EnginesReading ReadEnginesSection(std::string_view text, const EngineConfig& section) {
  utils::Result<yaml::Document> doc = yaml::ParseFirstDocument(text);
  if (!doc.ok() || doc->empty()) return {};
  // The file's top level, of which this reading only knows where the list is.
  struct File {
    yaml::NodeId engines = yaml::kNoNode;
  };
  const yaml::Schema<File> schema{
      "exporter.File",
      {{kSectionKey, [](yaml::Decoder&, yaml::NodeId id, File& out) { out.engines = id; }}}};
  File file;
  (void)yaml::DecodeDocument(*doc, file, schema);
  if (file.engines == yaml::kNoNode) return {};
  return EnginesReader(*doc, section).Read(file.engines);
}

std::vector<metrics::EngineTarget> EngineTargets(const std::vector<EngineEntry>& entries) {
  std::vector<metrics::EngineTarget> targets;
  for (const EngineEntry& entry : entries) {
    targets.push_back({entry.Name, entry.Host, entry.CertPath, entry.TlsVerify, entry.Settings});
  }
  return targets;
}

std::string WatchedEnginesLine(const std::vector<EngineEntry>& entries,
                               const std::vector<metrics::EngineProblem>& left_out) {
  std::string names;
  for (const EngineEntry& entry : entries) {
    auto dropped = [&](const metrics::EngineProblem& p) { return p.name == entry.Name; };
    if (std::any_of(left_out.begin(), left_out.end(), dropped)) continue;
    if (!names.empty()) names += ", ";
    names += utils::HasWildcards(entry.Host) ? entry.Name + "-*" : entry.Name;
    names += " (" + entry.Host + ")";
  }
  if (names.empty()) {
    return "No engine of the engines list can be watched: watching the engine DOCKER_HOST names";
  }
  return "Watching the engines of the engines list, DOCKER_HOST and the other DOCKER_* "
         "variables unused: " +
         names;
}

}  // namespace exporter
