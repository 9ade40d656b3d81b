// The replies held for clients: every reply being written, with how much of it the client has
// taken and when it last took any. The bytes of worker replies (scrapes, which may be many MiB
// each) count against one budget for the whole process, so clients that ask and never read
// cannot make the process hold a reply each: a worker request runs only when its reply fits
// (the last worker reply's size is what it is expected to need), and a reply that does not fit
// once made is answered with a 503 instead. To make room, replies whose client has taken
// nothing for a while are dropped, the one that has written least and waited longest first; at
// the connection budget the listener drops one the same way to let a new connection in.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pkg/utils/mutex.h"
#include "platform/http/episode.h"
#include "platform/http/server_options.h"

namespace http {

// The budget when none is configured: a sixteenth of the memory the process may use (the
// machine's, or its control group's limit when lower), from 32 MiB to 256 MiB.
size_t DerivedReplyBudget();

class ReplyBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // Closes the connection of a dropped reply; called from any thread, outside the lock. It
  // holds its connection weakly, so that the budget keeps no connection alive.
  using Drop = std::function<void()>;

  ReplyBudget(size_t budget, Reporter report);

  size_t budget() const { return budget_; }

  // A worker request of `owner` is about to run: true when the reply it is expected to make
  // fits, after dropping stalled replies to make room if need be; its room is then reserved
  // until Hold or Release. Before any worker reply is made, none is expected to need room: the
  // worker threads bound how many are made at once.

  bool Admit(const void* owner) EXCLUDES(mu_);
  // `owner` begins writing a reply of `bytes`, counted against the budget when `counted`; false
  // (and nothing held) when a counted reply does not fit even after dropping stalled ones. A
  // reply that fits is dropped by `drop` when it stalls while room is wanted.
  bool Hold(const void* owner, size_t bytes, bool counted, Drop drop) EXCLUDES(mu_);
  // The client has taken `written` bytes of the reply in all.
  void Progress(const void* owner, size_t written) EXCLUDES(mu_);
  // The reply is written, or its connection closed: what it held is free.
  void Release(const void* owner) EXCLUDES(mu_);
  // Drops the reply that has written least and waited longest, among those whose client has
  // taken nothing for `stalled` at least; false when there is none.
  bool DropStalled(std::chrono::milliseconds stalled) EXCLUDES(mu_);

  // Whether a reply is being written.
  bool Writing() EXCLUDES(mu_);

 private:
  struct Reply {
    size_t bytes = 0;     // counted against the budget
    size_t reserved = 0;  // room kept for a worker reply being made
    size_t written = 0;
    Clock::time_point progress{};  // when the client last took a byte, or the write began
    bool writing = false;
    Drop drop;
  };
  bool Fits(size_t bytes) const REQUIRES(mu_);
  // Evicts stalled replies until `bytes` fit, adding their drops to `drops`; false when they
  // still do not fit.
  bool MakeRoom(size_t bytes, std::vector<Drop>& drops) REQUIRES(mu_);
  // The reply to drop first among those stalled for `stalled` (and counted, if
  // `counted_only`), or none.
  std::map<const void*, Reply>::iterator MostStalled(std::chrono::milliseconds stalled,
                                                     bool counted_only) REQUIRES(mu_);
  // Takes the reply out of the count and hands back its drop, which the caller runs unlocked.
  Drop Evict(std::map<const void*, Reply>::iterator it) REQUIRES(mu_);
  void Uncount(Reply& reply) REQUIRES(mu_);
  // Runs the drops of evicted replies, outside the lock.
  static void RunDrops(std::vector<Drop>& drops);
  void ReportFull() EXCLUDES(mu_);

  const size_t budget_;
  const Reporter report_;
  Episode full_;  // any thread

  // Guards the fields below: the connections' strands, the worker threads and the accept loop.
  utils::Mutex mu_;
  std::map<const void*, Reply> replies_ GUARDED_BY(mu_);
  size_t counted_ GUARDED_BY(mu_) = 0;
  size_t last_worker_reply_ GUARDED_BY(mu_) = 0;  // what the next one is expected to need
};

}  // namespace http
