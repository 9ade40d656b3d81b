#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pkg/utils/result.h"

namespace prom {

// Checks a metric name and its label names: names must be valid without escaping, label names
// must not be reserved ("__" prefix) or repeated.
utils::Error ValidateDesc(const std::string& name, const std::vector<std::string>& label_names);

// A metric descriptor: name, help text and variable label names. Immutable.
class Desc {
 public:
  Desc(std::string name, std::string help, std::vector<std::string> label_names)
      : name_(std::move(name)),
        help_(std::move(help)),
        label_names_(std::move(label_names)),
        err_(ValidateDesc(name_, label_names_)) {}

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& label_names() const { return label_names_; }
  // Why the descriptor cannot describe samples (an invalid metric or label name), or no error.
  const utils::Error& err() const { return err_; }

 private:
  std::string name_;
  std::string help_;
  std::vector<std::string> label_names_;
  utils::Error err_;
};

}  // namespace prom
