#include "metrics/engine_set.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>

#include "metrics/api_source.h"
#include "metrics/plain_log.h"
#include "pkg/utils/ascii.h"
#include "pkg/utils/format.h"
#include "pkg/utils/path_glob.h"

namespace metrics {
namespace {

constexpr std::string_view kUnixScheme = "unix://";

bool IsEngineNameChar(char c) { return utils::IsAlnumAscii(c) || c == '.' || c == '_' || c == '-'; }

// The environment of one listed engine: its own address and TLS directory instead of the
// DOCKER_ variables, the process's for the rest (proxies, the system's certificates).
engine::Environment EngineEnvironment(const engine::Environment& process, std::string host,
                                      std::string cert_path) {
  return [process, host = std::move(host), cert_path = std::move(cert_path)](const char* name) {
    const std::string_view variable = name;
    if (variable == "DOCKER_HOST") return host;
    if (variable == "DOCKER_CERT_PATH") return cert_path;
    if (variable.starts_with("DOCKER_")) return std::string();
    return process(name);
  };
}

// The name of the engine a pattern of `base` found where its wildcards matched `wildcards`;
// a character no engine name may hold becomes "_".
std::string FoundName(const std::string& base, std::string_view wildcards) {
  std::string name = base + "-";
  for (char c : wildcards) name += IsEngineNameChar(c) ? c : '_';
  return name;
}

}  // namespace

bool IsEngineName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxEngineNameBytes &&
         std::all_of(name.begin(), name.end(), IsEngineNameChar);
}

EngineSet::EngineSet(std::shared_ptr<ContainerCollector> single) : single_(std::move(single)) {}

utils::Result<std::shared_ptr<ContainerCollector>> EngineSet::NewEngine(const EngineTarget& target,
                                                                        const std::string& name,
                                                                        const std::string& host) {
  engine::ClientOptions options = options_;
  options.verify_server = target.tls_verify;
  auto client = engine::EngineClient::FromEnvironment(
      EngineEnvironment(env_, host, target.cert_path), std::move(options));
  if (!client) return client.error();
  auto collector = std::make_shared<ContainerCollector>(
      std::make_unique<ApiSource>(std::move(*client)), EngineSlot{name, threads_});
  collector->Configure(target.settings);
  return collector;
}

std::vector<EngineProblem> EngineSet::Configure(const CollectorConfig& config,
                                                int64_t max_concurrent_scrapes,
                                                const std::vector<EngineTarget>& engines,
                                                const engine::Environment& env,
                                                engine::ClientOptions options) {
  std::vector<EngineProblem> problems;
  utils::MutexLock lock(mu_);
  env_ = env;
  options_ = std::move(options);
  max_concurrent_scrapes_ = max_concurrent_scrapes;
  fixed_.clear();
  patterns_.clear();
  found_.clear();
  for (const EngineTarget& target : engines) {
    if (utils::HasWildcards(target.host) && target.host.starts_with(kUnixScheme)) {
      patterns_.push_back({target, target.host.substr(kUnixScheme.size())});
      continue;
    }
    auto engine = NewEngine(target, target.name, target.host);
    if (engine) {
      fixed_.push_back(std::move(*engine));
    } else {
      problems.push_back({target.name, engine.error()});
    }
  }
  listed_ = !fixed_.empty() || !patterns_.empty();
  if (!listed_) {
    lock.Unlock();
    single_->Configure(config, max_concurrent_scrapes);
    return problems;
  }
  (void)Watched();
  return problems;
}

std::vector<EngineSet::Match> EngineSet::Look(const std::vector<Pattern>& patterns,
                                              std::vector<std::string>& notes) {
  std::vector<Match> matches;
  for (const Pattern& pattern : patterns) {
    utils::Result<utils::PathExpansion> expansion =
        utils::ExpandPathGlob(pattern.path, kMaxEngines);
    if (!expansion) {
      notes.push_back(utils::Sprintf("engines of %s: %v", pattern.target.host, expansion.error()));
      continue;
    }
    for (const std::string& unreadable : expansion->unreadable) {
      notes.push_back(
          utils::Sprintf("engines of %s: cannot look into %s", pattern.target.host, unreadable));
    }
    if (expansion->truncated) {
      notes.push_back(utils::Sprintf("engines of %s: more sockets match than the %d looked at",
                                     pattern.target.host, kMaxEngines));
    }
    for (const utils::PathMatch& match : expansion->matches) {
      matches.push_back({FoundName(pattern.target.name, match.wildcards),
                         std::string(kUnixScheme) + match.path, &pattern});
    }
  }
  return matches;
}

void EngineSet::Update(const std::vector<Match>& matches, std::vector<std::string>& lines) {
  std::map<std::string, const Match*> wanted;
  std::set<std::string> fixed_names;
  for (const auto& engine : fixed_) fixed_names.insert(engine->Name());
  for (const Match& match : matches) {
    if (fixed_names.count(match.name) || !IsEngineName(match.name) ||
        !wanted.emplace(match.name, &match).second) {
      notes_.push_back(
          utils::Sprintf("engine %s at %s left out: %s", match.name, match.address,
                         IsEngineName(match.name) ? "its name is taken" : "no usable engine name"));
    }
  }
  for (auto it = found_.begin(); it != found_.end();) {
    auto still = wanted.find(it->first);
    if (still != wanted.end() && still->second->address == it->second.address) {
      ++it;
      continue;
    }
    lines.push_back(utils::Sprintf("engine %s: gone from %s", it->first, it->second.address));
    it = found_.erase(it);
  }
  for (const auto& [name, match] : wanted) {
    if (found_.count(name)) continue;
    if (fixed_.size() + found_.size() >= kMaxEngines) {
      notes_.push_back(utils::Sprintf("engine %s at %s left out: %d engines are watched already",
                                      name, match->address, kMaxEngines));
      continue;
    }
    auto engine = NewEngine(match->pattern->target, name, match->address);
    if (!engine) {
      notes_.push_back(
          utils::Sprintf("engine %s at %s left out: %v", name, match->address, engine.error()));
      continue;
    }
    found_.emplace(name, Found{match->address, std::move(*engine)});
    lines.push_back(utils::Sprintf("engine %s: found at %s", name, match->address));
  }
}

std::vector<std::shared_ptr<ContainerCollector>> EngineSet::Watched() {
  std::vector<std::shared_ptr<ContainerCollector>> engines = fixed_;
  for (const auto& [name, found] : found_) engines.push_back(found.collector);
  std::vector<const ContainerCollector*> now;
  std::vector<int64_t> concurrency;
  for (const auto& engine : engines) now.push_back(engine.get());
  if (now == sized_for_) return engines;
  sized_for_ = std::move(now);
  // Sized by what each engine was configured with: a found engine takes its pattern's.
  for (const auto& engine : engines) concurrency.push_back(engine->StatsConcurrency());
  threads_->SetMaxThreads(SharedStatsThreadsFor(concurrency, max_concurrent_scrapes_));
  const size_t share =
      std::max<size_t>(1, kMaxIdleEngineConnections / std::max<size_t>(1, engines.size()));
  for (size_t i = 0; i < engines.size(); ++i) {
    engines[i]->SetMaxIdle(std::min(share, static_cast<size_t>(concurrency[i])));
  }
  return engines;
}

std::vector<std::shared_ptr<ContainerCollector>> EngineSet::Engines() {
  std::vector<Pattern> patterns;
  {
    utils::MutexLock lock(mu_);
    if (!listed_) return {};
    if (patterns_.empty()) return Watched();
    patterns = patterns_;
  }
  // The file system is read without the lock, so that a slow directory holds no other scrape.
  std::vector<std::string> notes;
  std::vector<Match> matches = Look(patterns, notes);
  std::vector<std::string> lines;
  std::vector<std::shared_ptr<ContainerCollector>> engines;
  {
    utils::MutexLock lock(mu_);
    std::vector<std::string> previous = std::move(notes_);
    notes_ = std::move(notes);
    Update(matches, lines);
    if (notes_ != previous) {
      for (const std::string& note : notes_) {
        if (std::find(previous.begin(), previous.end(), note) == previous.end())
          lines.push_back(note);
      }
    }
    engines = Watched();
  }
  for (const std::string& line : lines) ErrorLog().Print(line);
  return engines;
}

void EngineSet::CollectEngine(ContainerCollector& engine, prom::Sink& sink,
                              const prom::Pass& pass) {
  try {
    engine.Collect(sink, pass);
  } catch (const std::exception& e) {
    try {
      ErrorLog().Print(utils::Sprintf("engine %s: collection failed: %s", engine.Name(), e.what()));
    } catch (const std::exception&) {
      // Not even the line could be had.
    }
  }
}

void EngineSet::Collect(prom::Sink& sink) {
  const prom::Pass& pass = prom::CurrentPass();
  {
    utils::MutexLock lock(mu_);
    if (!listed_) {
      lock.Unlock();
      return single_->Collect(sink, pass);
    }
  }
  std::vector<std::shared_ptr<ContainerCollector>> engines = Engines();
  if (engines.empty()) return;
  // The engines that answered last time first: when the threads are all busy and the scrape's
  // own thread takes the engines one after another, one that does not answer holds up only
  // those that did not either.
  std::stable_partition(engines.begin(), engines.end(),
                        [](const auto& engine) { return !engine->EngineDown(); });
  std::atomic<size_t> next{0};  // the next engine to collect; taken by every worker
  auto work = [&] {
    for (size_t i = next++; i < engines.size(); i = next++) CollectEngine(*engines[i], sink, pass);
  };
  threads_->RunConcurrently(engines.size(), work);
}

}  // namespace metrics
