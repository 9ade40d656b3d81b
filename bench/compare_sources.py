#!/usr/bin/env python3
"""Scrapes two exporters at the same moment and holds their series against each other.

Meant for one exporter with `stats_source: api` beside one with `cgroup` (or `auto`) in front of
the same engine: every series of one is looked for in the other, by family and labels, and each
family gets a line with the series both serve, those only one serves, and the largest
difference: in points for a percent family, else relative to the larger value. Run it several
times a few seconds apart (the CPU percent compares each exporter's previous scrape, so both
must have been scraped at the same moments before).

    bench/compare_sources.py [--rounds N] [--pause S] URL_A URL_B

Exit status 0; the table is for reading, the limits are the caller's (CPU percent within 1
point; counters and memory equal at a quiet moment).
"""
import argparse
import re
import sys
import threading
import time
import urllib.request

SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})?\s+(\S+)')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def scrape(url, out, key):
    with urllib.request.urlopen(url, timeout=60) as reply:
        out[key] = reply.read().decode()


def series(text):
    found = {}
    for line in text.splitlines():
        if not line or line.startswith('#'):
            continue
        match = SAMPLE.match(line)
        if not match:
            continue
        name, labels, value = match.groups()
        found[(name, tuple(sorted(LABEL.findall(labels or ''))))] = float(value)
    return found


def difference(name, a, b):
    if name.endswith('_percent'):
        return abs(a - b)
    larger = max(abs(a), abs(b))
    return 0.0 if larger == 0 else abs(a - b) / larger


def compare(a, b):
    # The container families only: the exporters' own figures differ by nature.
    families = sorted(name for name in {n for n, _ in a} | {n for n, _ in b}
                      if name.startswith('container_'))
    rows = []
    for family in families:
        keys_a = {k for k in a if k[0] == family}
        keys_b = {k for k in b if k[0] == family}
        both = keys_a & keys_b
        worst, where = 0.0, ''
        for key in both:
            d = difference(family, a[key], b[key])
            if d > worst:
                worst, where = d, dict(key[1]).get('container_name', '')
        unit = 'points' if family.endswith('_percent') else 'relative'
        rows.append((family, len(both), len(keys_a - keys_b), len(keys_b - keys_a), worst, unit,
                     where))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=1)
    parser.add_argument('--pause', type=float, default=5)
    parser.add_argument('url_a')
    parser.add_argument('url_b')
    args = parser.parse_args()
    for round_no in range(1, args.rounds + 1):
        texts = {}
        threads = [threading.Thread(target=scrape, args=(u, texts, k))
                   for k, u in (('a', args.url_a), ('b', args.url_b))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if len(texts) < 2:
            sys.exit('a scrape failed')
        rows = compare(series(texts['a']), series(texts['b']))
        print(f'round {round_no}: family, series in both, only A, only B, largest difference')
        for family, both, only_a, only_b, worst, unit, where in rows:
            print(f'  {family:48} {both:5} {only_a:5} {only_b:5}  {worst:.4f} {unit}'
                  f'{" (" + where + ")" if where else ""}')
        if round_no < args.rounds:
            time.sleep(args.pause)


if __name__ == '__main__':
    main()
