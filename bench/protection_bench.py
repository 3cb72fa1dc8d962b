#!/usr/bin/env python3
"""What the protection that never silently stops costs, measured through corvwatch.

  sweep    CPU per verification sweep with 1,000 and 10,000 inventory entries, and per
           hour at corvd's interval of 5 s (goal: below 0.1 % of one core)
  catchup  time until watching is live on 20,000 and 100,000 directories: a first run
           (no state file) against a run that compares with the state file (goal: under
           20 % more), and the state file's size
  idle     wake-ups per minute of an idle watcher (one per sweep is expected)

Standard library only. Usage: protection_bench.py CORVWATCH [--only sweep,catchup,idle]
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def wakeups(pid: int) -> int:
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        for line in (task / "status").read_text().splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def start(corvwatch: str, args: list[str]) -> tuple[subprocess.Popen, float]:
    began = time.monotonic()
    proc = subprocess.Popen([corvwatch, *args], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        if "corvwatch: live" in line:
            return proc, time.monotonic() - began
    raise RuntimeError("corvwatch ended before it was live")


def stop(proc: subprocess.Popen) -> None:
    proc.stdin.close()
    proc.wait(timeout=30)


def relevant_tree(root: Path, entries: int) -> None:
    """`entries` rule-relevant files, ten to a project."""
    for i in range(0, entries, 10):
        project = root / f"p{i // 10}"
        (project / ".git/hooks").mkdir(parents=True)
        for name in ("AGENTS.md", "CLAUDE.md", "package.json", ".envrc", ".npmrc"):
            (project / name).write_text("x\n")
        for hook in ("pre-commit", "pre-push", "post-checkout", "commit-msg", "post-merge"):
            (project / ".git/hooks" / hook).write_text("#!/bin/sh\n")


def directory_tree(root: Path, directories: int) -> None:
    """`directories` folders, 100 to a parent, one project with a few relevant files in 50."""
    for i in range(directories):
        d = root / f"d{i // 100}" / f"e{i}"
        d.mkdir(parents=True)
        if i % 50 == 0:
            (d / "package.json").write_text("{}\n")
            (d / "CLAUDE.md").write_text("x\n")


def bench_sweep(corvwatch: str, scratch: Path) -> None:
    for entries in (1000, 10000):
        root = scratch / f"sweep{entries}"
        relevant_tree(root, entries)
        seconds = 10.0
        costs = {}
        for sweep_ms in (0, 100):
            proc, _ = start(corvwatch, ["--rules", "--sweep", str(sweep_ms), "--sweep-share", "0", str(root)])
            before = cpu_seconds(proc.pid)
            time.sleep(seconds)
            costs[sweep_ms] = cpu_seconds(proc.pid) - before
            stop(proc)
        sweeps = seconds / 0.1
        per_sweep_ms = max(costs[100] - costs[0], 0.0) / sweeps * 1000
        # corvd sweeps every 5 s, spaced out to keep within 0.1 % of a core, at most 60 s.
        interval = min(max(5.0, per_sweep_ms / 1000 / 0.001), 60.0)
        per_hour_s = per_sweep_ms / 1000 * 3600 / interval
        print(f"sweep, {entries:>6} entries: {per_sweep_ms:8.2f} ms per sweep, every {interval:4.1f} s: "
              f"{per_hour_s:6.2f} s CPU per hour ({per_hour_s / 36:.3f} % of one core)")
        shutil.rmtree(root)


def bench_catchup(corvwatch: str, scratch: Path) -> None:
    for directories in (20000, 100000):
        root = scratch / f"tree{directories}"
        directory_tree(root, directories)
        state = scratch / f"state{directories}"
        plain = []
        for _ in range(3):
            proc, took = start(corvwatch, ["--rules", "--sweep", "0", str(root)])
            stop(proc)
            plain.append(took)
        first_proc, first = start(corvwatch, ["--rules", "--sweep", "0", "--state", str(state), str(root)])
        stop(first_proc)
        again = []
        for _ in range(3):
            proc, took = start(corvwatch, ["--rules", "--sweep", "0", "--state", str(state), str(root)])
            stop(proc)
            again.append(took)
        size = sum(f.stat().st_size for f in state.iterdir())
        base, compared = min(plain), min(again)
        print(f"catch-up, {directories:>6} directories: live in {base * 1000:7.0f} ms without state, "
              f"{first * 1000:7.0f} ms first run with state, {compared * 1000:7.0f} ms comparing "
              f"({(compared / base - 1) * 100:+.1f} %), state file {size / 1024:.1f} KiB")
        shutil.rmtree(root)
        shutil.rmtree(state)


def bench_idle(corvwatch: str, scratch: Path) -> None:
    root = scratch / "idle"
    relevant_tree(root, 1000)
    proc, _ = start(corvwatch, ["--rules", str(root)])
    time.sleep(1)
    before = wakeups(proc.pid)
    seconds = 60
    time.sleep(seconds)
    count = wakeups(proc.pid) - before
    stop(proc)
    print(f"idle, sweep every 5 s: {count * 60 / seconds:.1f} wake-ups per minute (all threads)")
    shutil.rmtree(root)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("corvwatch")
    parser.add_argument("--only", default="sweep,catchup,idle")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="corvane-protection-") as scratch:
        for name in args.only.split(","):
            {"sweep": bench_sweep, "catchup": bench_catchup, "idle": bench_idle}[name](args.corvwatch, Path(scratch))
    return 0


if __name__ == "__main__":
    sys.exit(main())
