#!/usr/bin/env python3
"""Scrapes an exporter on loopback many times over several connections at once.

    scrape.py HOST PORT PATH COUNT WORKERS DEADLINE_SECONDS

Each worker keeps one keep-alive connection and opens a new one after an error. The requests
cycle through the text and protobuf formats and the identity, gzip and zstd codings, and every
fiftieth request is abandoned right after it is sent. Prints one summary line and exits with
status 1 when a request failed or the deadline cut the run short.
"""
import http.client
import socket
import sys
import threading
import time

PROTO = ("application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1")
VARIANTS = [
    {},
    {"Accept": PROTO, "Accept-Encoding": "gzip"},
    {"Accept": "text/plain", "Accept-Encoding": "zstd"},
    {"Accept-Encoding": "gzip;q=0.5, zstd"},
]
ABANDON_EVERY = 50
TIMEOUT_SECONDS = 60


class Run:
    def __init__(self, count, deadline):
        self.lock = threading.Lock()  # guards the fields below; every worker thread
        self.next = 0
        self.count = count
        self.deadline = deadline
        self.statuses = {}
        self.errors = {}
        self.abandoned = 0
        self.latencies = []

    def take(self):
        with self.lock:
            if self.next >= self.count or time.monotonic() > self.deadline:
                return None
            self.next += 1
            return self.next

    def record(self, status=None, error=None, latency=None, abandoned=False):
        with self.lock:
            if abandoned:
                self.abandoned += 1
            elif error is not None:
                self.errors[error] = self.errors.get(error, 0) + 1
            else:
                self.statuses[status] = self.statuses.get(status, 0) + 1
                self.latencies.append(latency)


def abandon(host, port, path):
    with socket.create_connection((host, port), timeout=TIMEOUT_SECONDS) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())


def worker(run, host, port, path):
    conn = None
    while (n := run.take()) is not None:
        if n % ABANDON_EVERY == 0:
            try:
                abandon(host, port, path)
                run.record(abandoned=True)
            except OSError as e:
                run.record(error=type(e).__name__)
            continue
        try:
            conn = conn or http.client.HTTPConnection(host, port, timeout=TIMEOUT_SECONDS)
            start = time.monotonic()
            conn.request("GET", path, headers=VARIANTS[n % len(VARIANTS)])
            response = conn.getresponse()
            response.read()
            run.record(status=response.status, latency=time.monotonic() - start)
            if response.will_close:
                conn.close()
                conn = None
        except (OSError, http.client.HTTPException) as e:
            run.record(error=type(e).__name__)
            if conn:
                conn.close()
            conn = None
    if conn:
        conn.close()


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def main():
    host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    count, workers, seconds = int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
    run = Run(count, time.monotonic() + seconds)
    threads = [threading.Thread(target=worker, args=(run, host, port, path))
               for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    done = sum(run.statuses.values()) + sum(run.errors.values()) + run.abandoned
    print(f"scrapes={done} statuses={run.statuses} errors={run.errors} "
          f"abandoned={run.abandoned} p50={percentile(run.latencies, 0.5) * 1000:.0f}ms "
          f"p99={percentile(run.latencies, 0.99) * 1000:.0f}ms")
    ok = done == count and not run.errors and set(run.statuses) <= {200}
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
