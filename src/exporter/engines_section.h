// Reading the `engines` list from the configuration file's text: the engines one exporter
// watches, each under a name of its own, instead of the one engine DOCKER_HOST names. An entry
// gives the engine's name, its address and TLS settings, and any key of the `engine` section to
// override for that engine; the others it takes from the section. An entry that cannot be used
// (no name, a name taken already, no usable host) is reported and left out; a refused override
// is reported and the section's value kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/engine_config.h"
#include "exporter/section_reader.h"
#include "metrics/engine_set.h"

namespace exporter {

// Entries beyond this many are left out.
inline constexpr size_t kMaxEngineEntries = 64;

// One engine of the list.
struct EngineEntry {
  std::string Name;  // "name": required, unique; letters, digits, ".", "_" and "-"
  // "host": where the engine listens, as DOCKER_HOST writes it ("unix:///run/podman/podman.sock",
  // "tcp://10.0.0.5:2376"); the path of a unix:// host may hold wildcards, each match an engine
  // of its own
  std::string Host;
  std::string CertPath;  // "cert_path": the directory of ca.pem, cert.pem and key.pem; TLS when set
  bool TlsVerify = true;  // "tls_verify": check the engine's certificate against ca.pem
  EngineConfig Settings;  // the `engine` section's keys, with the entry's own overrides
  friend bool operator==(const EngineEntry&, const EngineEntry&) = default;
};

struct EnginesReading {
  bool given = false;                // the file has an `engines` list with a usable entry
  std::vector<EngineEntry> entries;  // the usable ones, in the file's order
  // Problems of entries left out (an empty default_text) and of refused overrides.
  std::vector<KeyProblem> problems;
};

// Reads the `engines` list of the first document of `text`; each entry starts from `section`,
// the `engine` section as read already.
EnginesReading ReadEnginesSection(std::string_view text, const EngineConfig& section);

// What the collector watches for `entries`.
std::vector<metrics::EngineTarget> EngineTargets(const std::vector<EngineEntry>& entries);

// The start-up line naming the engines watched: those of `entries` but the ones in
// `left_out`.
std::string WatchedEnginesLine(const std::vector<EngineEntry>& entries,
                               const std::vector<metrics::EngineProblem>& left_out);

}  // namespace exporter
