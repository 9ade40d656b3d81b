#!/usr/bin/env python3
"""Measures the exporter while a hostile engine, a burst of scrapes or a hostile client attacks it.

Starts the engine simulator (its options after --sim-args, e.g. "--hostile endless-list") and
the exporter (by default the release binary) with an engine section of its own, sends
--scrapes concurrent scrapes --rounds times, and prints one JSON line: resident memory and
address space (kB), threads and descriptors before, at the peak and 2.5 s after (VmHWM: the
kernel's own peak of resident memory since the start); the
/healthz answer times meanwhile; the scrapes' statuses; whether the process lives and what
the next scrape gets. --client replaces the scrapes by --connections connections of a hostile
client: "long-field" sends requests with a 70,000-byte header field (value, name, Host and
chunked trailer in turn), "silent" holds connections that send nothing for 5 s, "kept-alive"
scrapes once on each and leaves it idle (the figures while they are held are under "held"),
"burst" sends a scrape on every connection before reading any answer (Python threads start
too slowly for the scrapes of --scrapes to meet by the thousand), "unread" scrapes on each and
never reads the answer, connecting again whenever the exporter closes it, for --hold seconds.
--packaged uses the packaged configuration's engine and containers sections (--engine keys are
added to the engine section); --header sends X-Prometheus-Scrape-Timeout-Seconds with the
scrapes of --scrapes; --hasty N adds N clients that scrape in a loop
meanwhile with a time-out of --hasty-header seconds; --docker-host scrapes that engine instead
of the simulator, and
"covered" counts the distinct containers the scrapes served in all. --config-bomb adds a hostile containers section to the configuration
("items": 16 MiB of one list of 8.4 M items; "aliased": one 400,000-item list aliased into
three keys; "keys": 16 MiB of distinct keys, a document past the bound on nodes); the figures
of the start then come under "start" (peak from the spawn to the first /healthz answer, seconds
taken, bytes of standard error). --pause-s waits between rounds; every scrape's container_memory_limit lines are kept,
and "limit_sets" counts how many different sets the scrapes served (1: every container had its
own figure each time).

  bench/attack.py --sim-args "--containers 3 --hostile endless-list" --scrapes 4
  bench/attack.py --sim-args "--containers 50 --stats-delay 20" \\
      --engine "stats_concurrency: 50" --scrapes 50
  bench/attack.py --sim-args "--containers 1000" --client kept-alive --connections 200
  bench/attack.py --client silent --connections 1000 --nofile 1024
  bench/attack.py --sim-args "--containers 1000" --packaged --client unread --connections 200
  bench/attack.py --sim-args "--hostile stray-stats" --engine "stats_concurrency: 1" \\
      --rounds 10 --pause-s 0.5
  bench/attack.py --config-bomb items
"""
import argparse
import http.client
import json
import os
import re
import resource
import select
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


LONG = b'f' * 70000
LONG_FIELDS = [
    b'GET /metrics HTTP/1.1\r\nHost: x\r\nX-Long: ' + LONG + b'\r\n\r\n',
    b'GET /metrics HTTP/1.1\r\nHost: x\r\n' + LONG + b': v\r\n\r\n',
    b'GET / HTTP/1.1\r\nHost: ' + LONG + b'\r\n\r\n',
    b'POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n'
    b'X-Trailer: ' + LONG + b'\r\n\r\n',
]


def packaged_sections(engine_keys):
    """The engine and containers sections of the packaged configuration, with `engine_keys`
    (indented lines) in place of the packaged values of the same keys."""
    text = open(os.path.join(ROOT, 'packaging/brinewatch-exporter.yaml')).read()
    blocks = re.split(r'(?m)^(?=[a-z_]+:)', text)
    kept = [b for b in blocks if b.startswith(('engine:', 'containers:'))]
    named = {line.split(':')[0].strip() for line in engine_keys.splitlines()}
    out = []
    for block in kept:
        if block.startswith('engine:'):
            lines = [line for line in block.splitlines(keepends=True)
                     if line.split(':')[0].strip() not in named]
            block = lines[0] + engine_keys + ''.join(lines[1:])
        out.append(block)
    return ''.join(out)
def config_bomb(kind):
    """The containers section of --config-bomb KIND."""
    if kind == 'items':
        head = 'containers:\n  labels: ['
        count = ((16 << 20) - 200) // 2
        return head + 'a,' * count + 'a]\n'
    if kind == 'keys':
        lines, size, i = [], 0, 0
        while size < (16 << 20) - 100:
            line = f'k{i}: 1\n'
            lines.append(line)
            size += len(line)
            i += 1
        return ''.join(lines)
    many = 'a,' * 399999 + 'a'
    return f'containers:\n  labels: &many [{many}]\n  include: *many\n  exclude: *many\n'


def read_reply(conn):
    """Reads one reply with a Content-Length (or up to the close); gives (status, body bytes)."""
    try:
        return read_reply_or_raise(conn)
    except OSError:
        return 0, b''


def read_reply_or_raise(conn):
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b'\r\n\r\n')
    lines = head.split(b'\r\n')
    status = int(lines[0].split()[1]) if lines[0].startswith(b'HTTP/') else 0
    length = next((int(line.split(b':')[1]) for line in lines[1:]
                   if line.lower().startswith(b'content-length:')), None)
    while length is not None and len(body) < length:
        chunk = conn.recv(1 << 20)
        if not chunk:
            break
        body += chunk
    return status, body


def unread_scrapes(count, port, hold_s, results):
    """Scrapes on `count` connections and never reads, connecting again whenever one is closed."""
    end = time.monotonic() + hold_s
    request = b'GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n'

    def one():
        while time.monotonic() < end:
            try:
                conn = socket.create_connection(('127.0.0.1', port), timeout=60)
                conn.sendall(request)
            except OSError:
                time.sleep(0.05)
                continue
            watch = select.poll()
            watch.register(conn, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
            while time.monotonic() < end and not watch.poll(100):
                pass
            results.append((0 if time.monotonic() < end else -1, 0, 0))
            conn.close()

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def hostile_client(kind, count, port, status, results, hold_s):
    """Runs the attack of --client; gives the exporter's figures while its connections are held."""
    if kind == 'unread':
        unread_scrapes(count, port, hold_s, results)
        return None
    held = []
    try:
        for i in range(count):
            try:
                conn = socket.create_connection(('127.0.0.1', port), timeout=60)
            except OSError:
                results.append((0, 0, 0))  # nothing listens any more
                continue
            if kind == 'burst':
                conn.sendall(b'GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
                held.append(conn)
            elif kind == 'long-field':
                conn.sendall(LONG_FIELDS[i % len(LONG_FIELDS)])
                code, body = read_reply(conn)
                results.append((code, len(body), 0))
                conn.close()
            elif kind == 'kept-alive':
                conn.sendall(b'GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n')
                code, body = read_reply(conn)
                results.append((code, len(body), body.count(b'container_memory_usage_bytes{')))
                held.append(conn)
            else:
                held.append(conn)
        if kind == 'burst':
            for conn in held:
                code, body = read_reply(conn)
                results.append((code, len(body), body.count(b'container_memory_usage_bytes{')))
            return None
        time.sleep(5 if kind == 'silent' else 2)
        return status()
    finally:
        for conn in held:
            conn.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--binary', default=os.path.join(ROOT, 'build-release/brinewatch'))
    ap.add_argument('--sim', default=os.path.join(ROOT, 'build/tools/engine-sim/brinewatch-engine-sim'))
    ap.add_argument('--sim-args', default='')
    ap.add_argument('--engine', default='', help='engine keys, separated by ";"')
    ap.add_argument('--scrapes', type=int, default=1)
    ap.add_argument('--rounds', type=int, default=1)
    ap.add_argument('--as-limit-mib', type=int, default=0, help='RLIMIT_AS of the exporter')
    ap.add_argument('--nofile', type=int, default=0, help='RLIMIT_NOFILE of the exporter')
    ap.add_argument('--client', choices=['long-field', 'silent', 'kept-alive', 'burst', 'unread'])
    ap.add_argument('--connections', type=int, default=100, help='connections of --client')
    ap.add_argument('--hold', type=float, default=10, help='seconds of --client unread')
    ap.add_argument('--packaged', action='store_true', help='the packaged engine and containers')
    ap.add_argument('--header', default='', help='X-Prometheus-Scrape-Timeout-Seconds of scrapes')
    ap.add_argument('--docker-host', default='', help='a real engine instead of the simulator')
    ap.add_argument('--hasty', type=int, default=0, help='clients scraping with a short time-out')
    ap.add_argument('--hasty-header', default='0.3')
    ap.add_argument('--config-bomb', choices=['items', 'aliased', 'keys'])
    ap.add_argument('--pause-s', type=float, default=0, help='wait between rounds')
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix='bw-attack-')
    sock = os.path.join(work, 'engine.sock')
    docker_host = args.docker_host or 'unix://' + sock
    sim = subprocess.Popen([args.sim, '--socket', sock] + args.sim_args.split(),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    sim.stdout.readline()  # DOCKER_HOST=..., once it listens
    port = free_port()
    config = os.path.join(work, 'brinewatch.yaml')
    with open(config, 'w') as f:
        f.write(f'address: 127.0.0.1\nport: {port}\nlog:\n  log_path: {work}/brinewatch.log\n')
        engine_keys = ''.join(f'  {key.strip()}\n' for key in args.engine.split(';') if key)
        if args.packaged:
            f.write(packaged_sections(engine_keys))
        elif engine_keys:
            f.write('engine:\n' + engine_keys)
        if args.config_bomb:
            f.write(config_bomb(args.config_bomb))

    def limit():
        if args.as_limit_mib:
            size = args.as_limit_mib << 20
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
        if args.nofile:
            resource.setrlimit(resource.RLIMIT_NOFILE, (args.nofile, args.nofile))

    stderr = os.path.join(work, 'stderr')
    program = subprocess.Popen([args.binary, '--config', config],
                               env=dict(os.environ, DOCKER_HOST=docker_host),
                               stdout=subprocess.DEVNULL, stderr=open(stderr, 'w'),
                               preexec_fn=limit)

    def status():
        out = {}
        try:
            with open(f'/proc/{program.pid}/status') as f:
                for line in f:
                    key, value = line.split(':', 1)
                    if key in ('VmRSS', 'VmHWM', 'VmSize', 'Threads'):
                        out[key] = int(value.split()[0])
            out['fds'] = len(os.listdir(f'/proc/{program.pid}/fd'))
        except OSError:
            pass
        return out

    def get(path, timeout=120, headers=None):
        conn = http.client.HTTPConnection('127.0.0.1', port, timeout=timeout)
        conn.request('GET', path, headers=headers or {})
        reply = conn.getresponse()
        body = reply.read()
        conn.close()
        return reply.status, body

    spawned = time.monotonic()
    start_peak = {}
    serving = threading.Event()

    def watch_start():
        while not serving.is_set():
            for key, value in status().items():
                start_peak[key] = max(start_peak.get(key, 0), value)
            time.sleep(0.005)

    start_watch = threading.Thread(target=watch_start)
    start_watch.start()
    for _ in range(6000):
        try:
            if get('/healthz', 1)[0] == 200:
                break
        except OSError:
            time.sleep(0.02)
    start_s = time.monotonic() - spawned
    serving.set()
    start_watch.join()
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

    def hasty():
        while not done.is_set():
            try:
                get('/metrics', 10, {'X-Prometheus-Scrape-Timeout-Seconds': args.hasty_header})
            except OSError:
                pass

    helpers = [threading.Thread(target=watch), threading.Thread(target=probe)]
    helpers += [threading.Thread(target=hasty) for _ in range(args.hasty)]
    for t in helpers:
        t.start()
    results = []
    limit_sets = set()
    covered = set()
    held_status = None
    started = time.monotonic()
    if args.client:
        held_status = hostile_client(args.client, args.connections, port, status, results,
                                     args.hold)
    for _ in range(0 if args.client else args.rounds):
        def scrape():
            try:
                headers = {'X-Prometheus-Scrape-Timeout-Seconds': args.header} if args.header else {}
                code, body = get('/metrics', headers=headers)
                results.append((code, len(body), body.count(b'container_memory_usage_bytes{')))
                limit_sets.add(frozenset(line for line in body.split(b'\n')
                                         if line.startswith(b'container_memory_limit{')))
                covered.update(re.findall(rb'\ncontainer_memory_usage_bytes\{container_id="([^"]*)"',
                                          body))
            except OSError:
                results.append((0, 0, 0))
        scrapes = [threading.Thread(target=scrape) for _ in range(args.scrapes)]
        for t in scrapes:
            t.start()
        for t in scrapes:
            t.join()
        time.sleep(args.pause_s)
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
                    'bytes_max': max((r[1] for r in results), default=0),
                    'containers': sorted({r[2] for r in results}), 'covered': len(covered)},
        'limit_sets': len(limit_sets),
        'elapsed_s': round(elapsed, 2),
        'start': {'peak': start_peak, 's': round(start_s, 2),
                  'stderr_bytes': os.path.getsize(stderr)},
        **({'held': held_status} if held_status else {}),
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
