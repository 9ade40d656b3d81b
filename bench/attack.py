#!/usr/bin/env python3
"""Measures the exporter while a hostile engine or a burst of scrapes attacks it.

Starts the engine simulator (its options after --sim-args, e.g. "--hostile endless-list") and
the exporter (by default the release binary) with an engine section of its own, sends
--scrapes concurrent scrapes --rounds times, and prints one JSON line: resident memory and
address space (kB), threads and descriptors before, at the peak and 2.5 s after; the
/healthz answer times meanwhile; the scrapes' statuses; whether the process lives and what
the next scrape gets.

  bench/attack.py --sim-args "--containers 3 --hostile endless-list" --scrapes 4
  bench/attack.py --sim-args "--containers 50 --stats-delay 20" \\
      --engine "stats_concurrency: 50" --scrapes 50
"""
import argparse
import http.client
import json
import os
import resource
import signal
import socket
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--binary', default=os.path.join(ROOT, 'build-release/brinewatch'))
    ap.add_argument('--sim', default=os.path.join(ROOT, 'build/tools/engine-sim/brinewatch-engine-sim'))
    ap.add_argument('--sim-args', default='')
    ap.add_argument('--engine', default='', help='engine keys, separated by ";"')
    ap.add_argument('--scrapes', type=int, default=1)
    ap.add_argument('--rounds', type=int, default=1)
    ap.add_argument('--as-limit-mib', type=int, default=0, help='RLIMIT_AS of the exporter')
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix='bw-attack-')
    sock = os.path.join(work, 'engine.sock')
    sim = subprocess.Popen([args.sim, '--socket', sock] + args.sim_args.split(),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    sim.stdout.readline()  # DOCKER_HOST=..., once it listens
    port = free_port()
    config = os.path.join(work, 'brinewatch.yaml')
    with open(config, 'w') as f:
        f.write(f'address: 127.0.0.1\nport: {port}\nlog:\n  log_path: {work}/brinewatch.log\n')
        if args.engine:
            f.write('engine:\n' + ''.join(f'  {key.strip()}\n' for key in args.engine.split(';')))

    def limit():
        if args.as_limit_mib:
            size = args.as_limit_mib << 20
            resource.setrlimit(resource.RLIMIT_AS, (size, size))

    stderr = os.path.join(work, 'stderr')
    program = subprocess.Popen([args.binary, '--config', config],
                               env=dict(os.environ, DOCKER_HOST='unix://' + sock),
                               stdout=subprocess.DEVNULL, stderr=open(stderr, 'w'),
                               preexec_fn=limit)

    def status():
        out = {}
        try:
            with open(f'/proc/{program.pid}/status') as f:
                for line in f:
                    key, value = line.split(':', 1)
                    if key in ('VmRSS', 'VmSize', 'Threads'):
                        out[key] = int(value.split()[0])
            out['fds'] = len(os.listdir(f'/proc/{program.pid}/fd'))
        except OSError:
            pass
        return out

    def get(path, timeout=120):
        conn = http.client.HTTPConnection('127.0.0.1', port, timeout=timeout)
        conn.request('GET', path)
        reply = conn.getresponse()
        body = reply.read()
        conn.close()
        return reply.status, body

    for _ in range(500):
        try:
            if get('/healthz', 1)[0] == 200:
                break
        except OSError:
            time.sleep(0.02)
    time.sleep(0.3)
    before = status()
    peak = dict(before)
    done = threading.Event()

    def watch():
        while not done.is_set():
            for key, value in status().items():
                peak[key] = max(peak.get(key, 0), value)
            time.sleep(0.005)

    health = []

    def probe():
        while not done.is_set():
            start = time.monotonic()
            try:
                code = get('/healthz', 10)[0]
            except OSError:
                code = 0
            health.append(((time.monotonic() - start) * 1000, code))
            time.sleep(0.05)

    helpers = [threading.Thread(target=watch), threading.Thread(target=probe)]
    for t in helpers:
        t.start()
    results = []
    started = time.monotonic()
    for _ in range(args.rounds):
        def scrape():
            try:
                code, body = get('/metrics')
                results.append((code, len(body), body.count(b'container_memory_usage_bytes{')))
            except OSError:
                results.append((0, 0, 0))
        scrapes = [threading.Thread(target=scrape) for _ in range(args.scrapes)]
        for t in scrapes:
            t.start()
        for t in scrapes:
            t.join()
    elapsed = time.monotonic() - started
    done.set()
    for t in helpers:
        t.join()
    time.sleep(2.5)  # idle stats threads end after 2 s, freed memory goes back after 1 s
    after = status()
    alive = program.poll() is None
    try:
        code, body = get('/metrics')
        following = [code, body.count(b'container_memory_usage_bytes{')]
    except OSError:
        following = [0, 0]
    times = sorted(t for t, _ in health)
    print(json.dumps({
        'before': before, 'peak': peak, 'after': after,
        'scrapes': {'n': len(results), 'statuses': sorted({r[0] for r in results}),
                    'bytes_max': max(r[1] for r in results),
                    'containers': sorted({r[2] for r in results})},
        'elapsed_s': round(elapsed, 2),
        'healthz_ms': {'n': len(times), 'failed': sum(1 for _, c in health if c != 200),
                       'median': round(times[len(times) // 2], 1) if times else None,
                       'max': round(times[-1], 1) if times else None},
        'alive': alive, 'next_scrape': following,
        'stderr_lines': sum(1 for _ in open(stderr)),
    }))
    for process in (program, sim):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            process.wait(5)


if __name__ == '__main__':
    main()
