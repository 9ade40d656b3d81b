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

}  // namespace

void PassCoalescer::Lead(Outcome& outcome, const std::function<void(prom::Sink&)>& collect) {
  RecordingSink recording;
  // However the pass ends, the scrapes waiting for it get what it sent, and the next scrape
  // starts a pass of its own.
  auto finish = [&] {
    std::lock_guard lock(mu_);
    outcome.samples = recording.Take();
    outcome.done = true;
    running_.reset();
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
    if (running_ == nullptr) {
      running_ = std::make_shared<Outcome>();
      outcome = running_;
      lock.unlock();
      Lead(*outcome, collect);
    } else {
      outcome = running_;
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
