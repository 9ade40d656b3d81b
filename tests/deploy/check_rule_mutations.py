#!/usr/bin/env python3
"""The alert rules' unit tests catch a changed selector, threshold, window or `for`.

Each fault of the table below is put into a copy of deploy/prometheus/brinewatch.rules.yml, in
the named alert only, and `promtool test rules` must then fail; a fault it lets pass is a rule
whose tests would not notice that edit. Exit status 77 (skipped) without promtool.

    check_rule_mutations.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (alert, text in its rule, the faulty text)
FAULTS = [
    ("BrinewatchDown", 'up{job="brinewatch"}', "up"),
    ("BrinewatchDown", "== 0", "== 1"),
    ("BrinewatchDown", "for: 5m", "for: 4m"),
    ("BrinewatchDown", "for: 5m", "for: 6m"),
    ("BrinewatchEngineUnreachable", 'brinewatch_engine_up{job="brinewatch"}',
     "brinewatch_engine_up"),
    ("BrinewatchEngineUnreachable", "== 0", "< 2"),
    ("BrinewatchEngineUnreachable", "for: 5m", "for: 4m"),
    ("BrinewatchEngineUnreachable", "for: 5m", "for: 6m"),
    ("ContainerNearMemoryLimit", "> 0.9", "> 0.85"),
    ("ContainerNearMemoryLimit", "> 0.9", "> 0.95"),
    ("ContainerNearMemoryLimit", " - container_memory_cache_bytes", ""),
    ("ContainerNearMemoryLimit", "(container_memory_limit > 0)", "container_memory_limit"),
    ("ContainerNearMemoryLimit", "for: 10m", "for: 9m"),
    ("ContainerNearMemoryLimit", "for: 10m", "for: 11m"),
    ("ContainerHighCpu", "> 90", "> 85"),
    ("ContainerHighCpu", "> 90", "> 95"),
    ("ContainerHighCpu", "[10m]", "[1m]"),
    ("ContainerHighCpu", "for: 15m", "for: 14m"),
    ("ContainerHighCpu", "for: 15m", "for: 16m"),
    ("ContainerNetworkErrors", " + rate(container_net_tx_errors[5m])", ""),
    ("ContainerNetworkErrors", "> 0", "> 0.5"),
    ("ContainerNetworkErrors", "for: 10m", "for: 9m"),
    ("ContainerNetworkErrors", "for: 10m", "for: 11m"),
    ("ContainerRestarting", "> 3", "> 2"),
    ("ContainerRestarting", "> 3", "> 4"),
    ("ContainerRestarting", "[15m]", "[5m]"),
    ("ContainerRestarting", "[15m]", "[30m]"),
    ("ContainerRestarting", "labels:", "for: 1m\n        labels:"),
    ("ContainerUnhealthy", '{status="unhealthy"}', ""),
    ("ContainerUnhealthy", "== 1", "== 0"),
    ("ContainerUnhealthy", "for: 5m", "for: 4m"),
    ("ContainerUnhealthy", "for: 5m", "for: 6m"),
    ("ContainerOomKilled", "== 1", ">= 0"),
    ("ContainerOomKilled", "labels:", "for: 1m\n        labels:"),
    ("ContainerCpuThrottled", "> 0.25", "> 0.15"),
    ("ContainerCpuThrottled", "> 0.25", "> 0.35"),
    ("ContainerCpuThrottled", "rate(container_cpu_throttled_periods_total[5m])",
     "rate(container_cpu_periods_total[5m])"),
    ("ContainerCpuThrottled", "for: 15m", "for: 14m"),
    ("ContainerCpuThrottled", "for: 15m", "for: 16m"),
    ("ContainerCrashLooping", "offset 10m) > 3", "offset 10m) > 2"),
    ("ContainerCrashLooping", "offset 10m) > 3", "offset 10m) > 4"),
    ("ContainerCrashLooping", "container_exits_total offset 10m) > 3",
     "container_exits_total offset 15m) > 3"),
    ("ContainerCrashLooping", "container_exits_total > 3 unless", "container_exits_total > 2 unless"),
    ("ContainerCrashLooping", "container_exits_total > 3 unless", "container_exits_total > 4 unless"),
    ("ContainerCrashLooping",
     "\n            or (container_exits_total > 3 unless container_exits_total offset 10m)", ""),
    ("ContainerCrashLooping", "labels:", "for: 1m\n        labels:"),
    ("ContainerExitedWithError", "!= 0", "!= 1"),
    ("ContainerExitedWithError", "!= 0", ">= 0"),
    ("ContainerExitedWithError", ">= container_starts_total", "<= container_starts_total"),
    ("ContainerExitedWithError", ">= container_starts_total", "> container_starts_total"),
    ("ContainerExitedWithError",
     "\n            unless on (instance, container_id) container_memory_usage_bytes", ""),
    ("ContainerExitedWithError", "for: 1m", "for: 2m"),
    ("ContainerExitedWithError", "for: 1m", "for: 0m"),
    ("ContainerOomEvent", "offset 10m) > 0", "offset 10m) > 1"),
    ("ContainerOomEvent", "container_oom_events_total offset 10m) > 0",
     "container_oom_events_total offset 15m) > 0"),
    ("ContainerOomEvent", "container_oom_events_total offset 10m) > 0",
     "container_oom_events_total offset 5m) > 0"),
    ("ContainerOomEvent", "container_oom_events_total > 0 unless",
     "container_oom_events_total > 2 unless"),
    ("ContainerOomEvent",
     "\n            or (container_oom_events_total > 0 unless container_oom_events_total offset 10m)",
     ""),
    ("ContainerOomEvent", "labels:", "for: 1m\n        labels:"),
]


def with_fault(rules, alert, text, faulty):
    """The rules with TEXT replaced once inside ALERT's entry, or None if it is not there once."""
    start = rules.find(f"- alert: {alert}\n")
    if start < 0:
        return None
    end = rules.find("- alert: ", start + 1)
    end = len(rules) if end < 0 else end
    entry = rules[start:end]
    if entry.count(text) != 1:
        return None
    return rules[:start] + entry.replace(text, faulty) + rules[end:]


def main():
    if shutil.which("promtool") is None:
        print("promtool not found (apt-get install prometheus): skipped")
        return 77
    deploy = os.path.join(sys.argv[1], "deploy", "prometheus")
    with open(os.path.join(deploy, "brinewatch.rules.yml")) as f:
        rules = f.read()
    failures = []
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(os.path.join(deploy, "brinewatch.rules.test.yml"), work)
        for alert, text, faulty in FAULTS:
            fault = f"{alert}: {text!r} -> {faulty!r}"
            changed = with_fault(rules, alert, text, faulty)
            if changed is None:
                failures.append(f"{fault}: the text is not in the rule exactly once")
                continue
            with open(os.path.join(work, "brinewatch.rules.yml"), "w") as f:
                f.write(changed)
            run = subprocess.run(["promtool", "test", "rules", "brinewatch.rules.test.yml"],
                                 cwd=work, capture_output=True, text=True)
            caught = run.returncode != 0 and "FAILED" in run.stdout + run.stderr
            print(f"{'caught' if caught else 'PASSED'}  {fault}")
            if not caught:
                failures.append(f"{fault}: the rule tests still pass")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
