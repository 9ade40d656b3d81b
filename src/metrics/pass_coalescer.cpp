#include "metrics/pass_coalescer.h"

namespace metrics {
namespace {

// Keeps what a pass sends.
class RecordingSink : public prom::Sink {
 public:
  void Send(prom::ConstMetric metric) override {
    std::lock_guard lock(mu_);
    samples_.push_back(std::move(metric));
  }
  std::vector<prom::ConstMetric> Take() {
    std::lock_guard lock(mu_);
    return std::move(samples_);
  }

 private:
  std::mutex mu_;  // guards samples_; a pass may send from several threads
  std::vector<prom::ConstMetric> samples_;
};

// Whether deadline `a` comes no earlier than `b`; none is later than any.
bool NoEarlier(const std::optional<PassCoalescer::Clock::time_point>& a,
               const std::optional<PassCoalescer::Clock::time_point>& b) {
  return !a || (b && *a >= *b);
}

}  // namespace

std::shared_ptr<PassCoalescer::Outcome> PassCoalescer::Joinable(const Deadline& deadline) const {
  std::shared_ptr<Outcome> best;
  for (const auto& pass : running_) {
    if (NoEarlier(pass->deadline, deadline) && (!best || NoEarlier(pass->deadline, best->deadline)))
      best = pass;
  }
  return best;
}

void PassCoalescer::Lead(const std::shared_ptr<Outcome>& outcome,
                         const std::function<void(prom::Sink&)>& collect) {
  RecordingSink recording;
  // However the pass ends, the scrapes waiting for it get what it sent, and the next scrape
  // that cannot join another starts a pass of its own.
  auto finish = [&] {
    std::lock_guard lock(mu_);
    outcome->samples = recording.Take();
    outcome->done = true;
    std::erase(running_, outcome);
    finished_.notify_all();
  };
  try {
    collect(recording);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

bool PassCoalescer::Collect(prom::Sink& sink, std::optional<Clock::time_point> deadline,
                            const std::function<void(prom::Sink&)>& collect) {
  std::shared_ptr<Outcome> outcome;
  {
    std::unique_lock lock(mu_);
    outcome = Joinable(deadline);
    if (outcome == nullptr) {
      outcome = std::make_shared<Outcome>();
      outcome->deadline = deadline;
      running_.push_back(outcome);
      lock.unlock();
      Lead(outcome, collect);
    } else {
      auto done = [&] { return outcome->done; };
      if (deadline) {
        if (!finished_.wait_until(lock, *deadline, done)) return false;
      } else {
        finished_.wait(lock, done);
      }
    }
  }
  // Done: the samples no longer change, and every scrape only reads them.
  for (const prom::ConstMetric& sample : outcome->samples) sink.Send(sample);
  return true;
}

}  // namespace metrics
