#!/usr/bin/env python3
"""Checks the PromQL of the Grafana dashboard and of the alert rules under deploy/.

Every query must parse in promtool once Grafana's template variables are filled in, and may
name only the families the exporter serves (tests/fixtures/families.txt), Prometheus's own `up`
and, in the alert rules, the exporter's self-metric families. Every served family must appear
on the dashboard. Exit status 77 (skipped) without promtool.

    check_queries.py SOURCE_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Grafana's built-in intervals and the dashboard's own variables, as a query sees them.
INTERVALS = {"__rate_interval": "5m", "__interval": "1m", "__range": "1h"}
VARIABLE_VALUES = {"job": "brinewatch"}
ANY_VALUE = ".*"

# Words of PromQL that look like metric names but are not.
KEYWORDS = {"and", "or", "unless", "bool", "offset", "inf", "nan", "by", "without", "on",
            "ignoring", "group_left", "group_right", "start", "end"}
SELF_METRIC_PREFIX = "brinewatch_"


def substitute_variables(expr):
    def value(match):
        name = match.group(1) or match.group(2)
        if name in INTERVALS:
            return INTERVALS[name]
        return VARIABLE_VALUES.get(name, ANY_VALUE)
    return re.sub(r"\$\{(\w+)(?::\w+)?\}|\$(\w+)", value, expr)


def metric_names(expr):
    """The metric names a query selects, found by removing everything that is not one."""
    text = re.sub(r'"(?:[^"\\]|\\.)*"', '""', expr)
    text = re.sub(r"\{[^}]*\}", " ", text)
    text = re.sub(r"\[[^\]]*\]", " ", text)
    text = re.sub(r"\b(?:by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)", " ", text)
    names = set()
    for match in re.finditer(r"(?<![\w.])([A-Za-z_:][\w:]*)(\s*\()?", text):
        word, call = match.group(1), match.group(2)
        if call or word.lower() in KEYWORDS:
            continue
        names.add(word)
    return names


def panel_queries(panels):
    for panel in panels:
        for target in panel.get("targets", []):
            if target.get("expr"):
                yield "panel %r" % panel.get("title"), target["expr"]
        yield from panel_queries(panel.get("panels", []))


def variable_queries(dashboard):
    for variable in dashboard.get("templating", {}).get("list", []):
        if variable.get("type") != "query":
            continue
        query = variable["query"]
        query = query.get("query", "") if isinstance(query, dict) else query
        match = re.fullmatch(r"\s*label_values\((.*),\s*\w+\s*\)\s*", query)
        if not match:
            raise SystemExit("variable %r: unexpected query %r" % (variable["name"], query))
        yield "variable %r" % variable["name"], match.group(1)


def rule_queries(path):
    # The rules file is YAML; the expressions are taken from its "expr:" entries, which are
    # either on one line or a block after "expr: |".
    lines = open(path, encoding="utf-8").read().splitlines()
    for i, line in enumerate(lines):
        match = re.match(r"(\s*)expr:\s*(.*)$", line)
        if not match:
            continue
        indent, rest = len(match.group(1)), match.group(2)
        if rest not in ("|", ">", "|-", ">-"):
            yield "rule line %d" % (i + 1), rest
            continue
        block = []
        for following in lines[i + 1:]:
            if following.strip() and len(following) - len(following.lstrip()) <= indent:
                break
            block.append(following.strip())
        yield "rule line %d" % (i + 1), " ".join(block).strip()


def promtool_parses(queries, promtool):
    rules = [{"record": "check:query_%d" % n, "expr": expr} for n, (_, expr) in enumerate(queries)]
    with tempfile.NamedTemporaryFile("w", suffix=".yml", delete=False) as f:
        json.dump({"groups": [{"name": "queries", "rules": rules}]}, f)  # JSON is YAML
        path = f.name
    try:
        run = subprocess.run([promtool, "check", "rules", path], capture_output=True, text=True,
                             timeout=60)
    finally:
        os.unlink(path)
    if run.returncode != 0:
        print(run.stdout + run.stderr)
        for n, (where, expr) in enumerate(queries):
            print("check:query_%d = %s: %s" % (n, where, expr))
        return False
    return True


def main():
    source = sys.argv[1]
    promtool = shutil.which("promtool")
    if not promtool:
        print("promtool not found (apt-get install prometheus): skipped")
        return 77
    families = set(open(os.path.join(source, "tests/fixtures/families.txt")).read().split())
    dashboard = json.load(open(os.path.join(source, "deploy/grafana/brinewatch-containers.json")))
    rules_path = os.path.join(source, "deploy/prometheus/brinewatch.rules.yml")

    dashboard_queries = [(w, substitute_variables(e)) for w, e in
                         list(panel_queries(dashboard["panels"])) + list(variable_queries(dashboard))]
    rules = list(rule_queries(rules_path))
    failures = []
    if not dashboard_queries or not rules:
        failures.append("no queries found")
    if not promtool_parses(dashboard_queries + rules, promtool):
        failures.append("promtool refused a query")

    shown = set()
    for where, expr in dashboard_queries:
        names = metric_names(expr)
        shown |= names
        for name in sorted(names - families - {"up"}):
            failures.append("%s names %s, which the exporter does not serve" % (where, name))
    for where, expr in rules:
        for name in sorted(metric_names(expr) - families - {"up"}):
            if not name.startswith(SELF_METRIC_PREFIX):
                failures.append("%s names %s, which the exporter does not serve" % (where, name))
    for name in sorted(families - shown):
        failures.append("the dashboard shows no %s" % name)

    for failure in failures:
        print(failure)
    print("%d dashboard queries, %d rule expressions checked" % (len(dashboard_queries), len(rules)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
