// How long the server waits on a client, and how much of the process a client may hold. Each
// bound keeps one kind of slow or abandoned client from holding a connection, a descriptor and
// its buffers for ever.
#pragma once

#include <chrono>

namespace http {

// The whole request (line, header and body) must arrive within this time of the connection, or
// of the first byte of a later request on a kept-alive connection. A client that trickles its
// header a byte at a time (slowloris) holds a connection at most this long; a real scraper sends
// its few hundred bytes at once.
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(60);

// A kept-alive connection with no request in progress is closed after this time. Longer than
// any sane scrape interval (Prometheus defaults to one minute), so scrapers keep their
// connection; abandoned connections do not pile up.
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::minutes(5);

// A response write that makes no progress for this long ends the connection: the client has
// stopped reading, and its unread answer would otherwise stay in memory.
inline constexpr std::chrono::milliseconds kWriteStallTimeout = std::chrono::seconds(60);

// Under pressure a reply whose client has taken nothing for a while gives way, long before the
// write stall limit: when a new scrape's reply does not fit in the budget of replies held for
// clients (reply_budget.h), those stalled this long are dropped to make room. A reading
// client's writes complete every few milliseconds, however slow its link: only a client that
// has stopped reading stalls.
inline constexpr std::chrono::milliseconds kReplyStallAtBudget = std::chrono::seconds(1);

// At the connection budget, with a new connection waiting, a connection quiet this long makes
// room: the one waiting longest for a request, or else one whose client has taken nothing of
// its reply, so that the health check gets in within a second. A connection quiet for less is
// spared: a client sends its request as soon as it has connected, and one just accepted would
// otherwise be the first closed once clients that are refused come back at once.
inline constexpr std::chrono::milliseconds kQuietAtConnectionCap{100};
// How often the accept loop looks again for a quiet connection while it waits for room.
inline constexpr std::chrono::milliseconds kRoomPoll{20};

// Descriptors the server leaves to the rest of the process (the log file and its rotation, the
// engine connections, the process's own descriptors): client connections stop being accepted
// this far below the open-file limit, and wait in the listen queue until one closes.
inline constexpr int kDescriptorReserve = 64;

// Client connections open at once, whatever the open-file limit (which containers often set to a
// million): each holds a descriptor and a few KiB even when idle. At this many, as at the
// open-file limit, the connection waiting longest for a request is closed to make room.
inline constexpr size_t kMostConnections = 16384;

// Threads that run blocking handlers (scrapes) at once, whatever the cap on requests in
// progress: requests beyond it wait for one of them, up to kMostWaitingRequests; a request
// beyond those gets 503. A burst of 2,000 scrapes made 1,850 threads before.
inline constexpr size_t kMostWorkerThreads = 32;
inline constexpr size_t kMostWaitingRequests = 4096;

// Threads that may wait for the next request once theirs is answered, and for how long: long
// enough for requests that come close together (a client that asks again at once, a pair of
// scrapers), short enough that a thread the system is short of is soon given back.
inline constexpr size_t kMostIdleWorkers = 4;
inline constexpr std::chrono::milliseconds kWorkerIdleTime{50};

// After a failed accept (out of descriptors or memory) the next try waits this long, doubling
// up to the maximum, so a lasting shortage costs no CPU; the first success resets it.
inline constexpr std::chrono::milliseconds kAcceptBackoffFirst{5};
inline constexpr std::chrono::milliseconds kAcceptBackoffMax = std::chrono::seconds(1);

}  // namespace http
