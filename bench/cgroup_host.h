// A host of many containers as the kernel's files show it, for the benchmarks of the cgroup
// stats source: the recorded files of one real container (a fixture tree of
// tests/fixtures/cgroup/), copied once for each container under its own ID and process.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The first run of 64 hex digits in `text`: a container's ID.
inline std::optional<std::string> ContainerIdIn(const std::string& text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    run = std::isxdigit(static_cast<unsigned char>(text[i])) ? run + 1 : 0;
    if (run == 64 &&
        (i + 1 == text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))))
      return text.substr(i + 1 - 64, 64);
  }
  return std::nullopt;
}

// One container of the host: its engine ID and the PID its engine reports.
struct HostContainer {
  std::string id;
  int pid = 0;
};

// Writes under `out` (as its sys/fs/cgroup/ and proc/) the files of `containers`, each a copy of
// the recorded container of `recorded` (the process with a net/dev whose cgroup file names an
// ID), with its ID and PID in place of the recorded ones; the host's files and the other recorded
// processes (the containers' parents) are copied as they are. False when `recorded` holds no
// such container.
inline bool WriteCgroupHost(const fs::path& recorded, const fs::path& out,
                            const std::vector<HostContainer>& containers) {
  std::optional<std::pair<std::string, std::string>> model;  // PID and ID
  for (const fs::directory_entry& entry : fs::directory_iterator(recorded / "proc")) {
    if (!entry.is_directory()) {
      fs::create_directories(out / "proc");
      fs::copy_file(entry.path(), out / "proc" / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
      continue;
    }
    std::optional<std::string> id = ContainerIdIn(ReadText(entry.path() / "cgroup"));
    if (!model && id && fs::exists(entry.path() / "net" / "dev")) {
      model.emplace(entry.path().filename().string(), *id);
    } else {
      fs::copy(entry.path(), out / "proc" / entry.path().filename(),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }
  if (!model) return false;
  const auto& [model_pid, model_id] = *model;
  const fs::path model_proc = recorded / "proc" / model_pid;
  const fs::path cgroups = recorded / "sys" / "fs" / "cgroup";
  std::vector<fs::path> model_dirs;  // the recorded container's cgroups, relative to the root
  for (auto it = fs::recursive_directory_iterator(cgroups);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      const fs::path link = out / "sys" / "fs" / "cgroup" / fs::relative(it->path(), cgroups);
      fs::create_directories(link.parent_path());
      if (!fs::exists(fs::symlink_status(link))) fs::copy_symlink(it->path(), link);
    } else if (it->is_directory() &&
               it->path().filename().string().find(model_id) != std::string::npos) {
      model_dirs.push_back(fs::relative(it->path(), cgroups));
      it.disable_recursion_pending();
    }
  }
  for (const HostContainer& c : containers) {
    const fs::path proc = out / "proc" / std::to_string(c.pid);
    WriteText(proc / "cgroup", Replaced(ReadText(model_proc / "cgroup"), model_id, c.id));
    std::string stat = ReadText(model_proc / "stat");
    if (stat.compare(0, model_pid.size(), model_pid) == 0) {
      stat.replace(0, model_pid.size(), std::to_string(c.pid));
    }
    WriteText(proc / "stat", stat);
    WriteText(proc / "net" / "dev", ReadText(model_proc / "net" / "dev"));
    for (const fs::path& dir : model_dirs) {
      const fs::path to = out / "sys" / "fs" / "cgroup" / Replaced(dir.string(), model_id, c.id);
      fs::create_directories(to);
      for (const fs::directory_entry& file : fs::directory_iterator(cgroups / dir)) {
        if (file.is_regular_file()) {
          fs::copy_file(file.path(), to / file.path().filename(),
                        fs::copy_options::overwrite_existing);
        }
      }
    }
  }
  return true;
}

}  // namespace bench
