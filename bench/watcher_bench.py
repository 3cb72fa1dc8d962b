#!/usr/bin/env python3
"""Side-by-side benchmark of corvd's watcher (through corvwatch) and `inotifywait -r -m`.

Sections, chosen with --only (default: all):
  a  setup: time from process start until watching is live, on two pre-built trees
  b  memory: peak resident memory (VmHWM) on the same trees, read just before stopping
  c  latency: from just before a write to the moment its event line is read
  d  race: `mkdir -p xN/.git/hooks` at once followed by writing xN/.git/hooks/pre-commit
  e  burst: many files in new directories as fast as possible, one planted hook mid-burst
  f  overflow: watcher stopped (SIGSTOP) while the kernel queue overflows, one planted hook

Standard library only. See bench/README.md for what each figure means.
"""

from __future__ import annotations

import argparse
import atexit
import collections
import contextlib
import fcntl
import itertools
import json
import math
import os
import platform
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import asdict, dataclass, field, replace
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parent.parent
SECTIONS = "abcdef"
INOTIFYWAIT_EVENTS = "create,modify,moved_to,close_write,attrib,delete"
PIPE_SIZE = 1 << 20  # room for ~15k event lines should the reader thread fall behind
HOOK_TEXT = b"#!/bin/sh\nexit 0\n"


# --------------------------------------------------------------------------- configuration


@dataclass(frozen=True)
class Sizes:
    trees: tuple[tuple[int, ...], ...]  # directory fan-out per level; files go in the leaves
    files_per_dir: int = 5
    repeats: int = 3  # measured setup runs per tool and tree, after one warm-up
    latency_writes: int = 200
    race_iterations: int = 200
    burst_runs: int = 10
    burst_dirs: int = 1_000
    burst_files: int = 50_000
    overflow_files: int = 20_000
    overflow_mid_hooks: int = 100  # hooks spread evenly through the flood, besides the one after it


FULL = Sizes(trees=((20, 10, 100), (20, 50, 100)))  # 20,000 and 100,000 leaf directories
SMALL = Sizes(trees=((10, 10, 20), (10, 10, 100)), repeats=2, latency_writes=50, burst_runs=3,
              burst_dirs=200, burst_files=10_000)


@dataclass(frozen=True)
class Tool:
    name: str
    argv: tuple[str, ...]  # the command; watched directories are appended
    ready_marker: str  # stderr line that says watching is live
    stops_on_eof: bool  # ends when stdin closes; otherwise it gets SIGTERM
    zero_cooldown: tuple[str, ...] = ()  # options that turn a per-path merge window off

    def command(self, dirs: list[Path], zero_cooldown: bool) -> list[str]:
        return [*self.argv, *(self.zero_cooldown if zero_cooldown else ()), *map(str, dirs)]


def corvwatch_tool(path: str, extra: tuple[str, ...] = ()) -> Tool:
    return Tool("corvwatch", (path, *extra), "corvwatch: live", True, ("--cooldown", "0"))


def bare_tool(path: str) -> Tool:
    # The floor: one watch per directory (openat + getdents64 + inotify_add_watch), nothing else.
    return Tool("bare", (path,), "bare_crawl: live", True)


def inotifywait_tool(path: str) -> Tool:
    # Same line shape as corvwatch: "<types>\t<path>".
    argv = (path, "-r", "-m", "-e", INOTIFYWAIT_EVENTS, "--format", "%e\t%w%f")
    return Tool("inotifywait", argv, "Watches established.", False)


class BenchError(Exception):
    pass


# --------------------------------------------------------------------------- a running watcher


class Watcher:
    """One watcher process; reader threads timestamp its output lines as they are read."""

    live: set[Watcher] = set()

    def __init__(self, tool: Tool, dirs: list[Path], zero_cooldown: bool = False):
        self.tool = tool
        self.roots = [str(d) for d in dirs]
        self.cond = threading.Condition()
        self.seen: dict[str, list[float]] = {}  # path -> monotonic times its lines were read
        self.type_counts: collections.Counter[str] = collections.Counter()
        self.stray: list[str] = []  # lines whose path lies outside the watched roots
        self.lines = 0
        self.last_line_at = 0.0
        self.stderr: list[str] = []  # everything but the ready marker
        self.ready_at: float | None = None
        self.stderr_closed = False
        self.paused = False
        self.stop_info: dict | None = None  # set by stop()
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen(tool.command(dirs, zero_cooldown), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        Watcher.live.add(self)
        with contextlib.suppress(OSError):
            fcntl.fcntl(self.proc.stdout.fileno(), fcntl.F_SETPIPE_SZ, PIPE_SIZE)
        self.threads = [threading.Thread(target=self._read_stdout, daemon=True),
                        threading.Thread(target=self._read_stderr, daemon=True)]
        for t in self.threads:
            t.start()

    # -- readers

    def _read_stdout(self) -> None:
        fd, partial = self.proc.stdout.fileno(), b""
        while chunk := os.read(fd, 1 << 16):
            now = time.monotonic()
            *complete, partial = (partial + chunk).split(b"\n")
            with self.cond:
                for raw in complete:
                    self._record(raw.decode(errors="replace"), now)
                self.cond.notify_all()

    def _record(self, line: str, now: float) -> None:
        types, tab, path = line.partition("\t")
        if not tab:
            types, path = "", line
        self.lines += 1
        self.last_line_at = now
        self.type_counts.update(t for t in types.split(",") if t)
        self.seen.setdefault(path, []).append(now)
        inside = any(path == r or path.startswith(r + "/") for r in self.roots)
        if not inside and "Q_OVERFLOW" not in types and len(self.stray) < 20:
            self.stray.append(line)

    def _read_stderr(self) -> None:
        for raw in self.proc.stderr:
            now = time.monotonic()
            text = raw.decode(errors="replace").rstrip("\n")
            with self.cond:
                if self.ready_at is None and text == self.tool.ready_marker:
                    self.ready_at = now
                elif not text.startswith("Setting up watches."):
                    self.stderr.append(text)
                self.cond.notify_all()
        with self.cond:
            self.stderr_closed = True
            self.cond.notify_all()

    # -- waiting (always with a deadline)

    def _wait(self, predicate, timeout: float) -> bool:
        with self.cond:
            return self.cond.wait_for(predicate, timeout)

    def wait_ready(self, timeout: float) -> float | None:
        """Seconds from process start until the ready marker, or None."""
        self._wait(lambda: self.ready_at is not None or self.stderr_closed, timeout)
        return None if self.ready_at is None else self.ready_at - self.started_at

    def first_seen(self, path: str, since: float = -math.inf) -> float | None:
        return next((t for t in self.seen.get(path, ()) if t >= since), None)

    def wait_for_path(self, path: str, since: float, timeout: float) -> float | None:
        self._wait(lambda: self.first_seen(path, since) is not None, timeout)
        with self.cond:
            return self.first_seen(path, since)

    def wait_for_paths(self, paths: list[str], timeout: float) -> int:
        """Waits until every path was reported or the timeout passed; returns how many were."""
        wanted = set(paths)
        self._wait(lambda: wanted.issubset(self.seen), timeout)
        with self.cond:
            return len(wanted.intersection(self.seen))

    def wait_quiet(self, quiet: float, timeout: float) -> None:
        """Waits until no line has come for `quiet` seconds, at most `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.cond:
                idle_for = time.monotonic() - max(self.last_line_at, self.ready_at or 0.0)
            if idle_for >= quiet:
                return
            time.sleep(min(quiet - idle_for, deadline - time.monotonic(), 0.1) + 0.001)

    def count_seen(self, paths) -> int:
        with self.cond:
            return sum(1 for p in paths if p in self.seen)

    # -- process control

    def peak_kib(self) -> int | None:
        try:
            status = Path(f"/proc/{self.proc.pid}/status").read_text()
        except OSError:
            return None
        line = next((l for l in status.splitlines() if l.startswith("VmHWM:")), None)
        return int(line.split()[1]) if line else None

    def pause(self) -> None:
        self.proc.send_signal(signal.SIGSTOP)
        self.paused = True

    def resume(self) -> None:
        if self.paused:
            self.proc.send_signal(signal.SIGCONT)
            self.paused = False

    def stop(self, timeout: float = 5.0) -> dict:
        """Stops the process (stdin EOF or SIGTERM, SIGKILL after `timeout`); returns how it went."""
        info = {"peak_kib": self.peak_kib(), "crashed_before_stop": self.proc.poll() is not None}
        self.resume()
        with contextlib.suppress(OSError):
            self.proc.stdin.close()
        if not self.tool.stops_on_eof and self.proc.poll() is None:
            self.proc.terminate()
        began, killed = time.monotonic(), False
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            killed = True
        for t in self.threads:
            t.join(2.0)
        Watcher.live.discard(self)
        info.update(exit_code=self.proc.returncode, exit_s=round(time.monotonic() - began, 3), killed=killed)
        self.stop_info = info
        return info


# --------------------------------------------------------------------------- run context


@dataclass
class Context:
    args: argparse.Namespace
    sizes: Sizes
    tools: list[Tool]
    workdir: Path
    results: dict = field(default_factory=lambda: collections.defaultdict(dict))
    details: dict = field(default_factory=dict)
    notes: list[str] = field(default_factory=list)

    def fresh_dir(self, name: str) -> Path:
        path = self.workdir / name
        shutil.rmtree(path, ignore_errors=True)
        path.mkdir(parents=True)
        return path

    def note(self, text: str) -> None:
        self.notes.append(text)
        log(f"  NOTE: {text}")


def log(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


@contextlib.contextmanager
def watching(ctx: Context, tool: Tool, dirs: list[Path], what: str, zero_cooldown: bool = False,
             ready_timeout: float = 120.0):
    """Starts a watcher, waits until it is live, yields it, stops it and checks how it ended."""
    w = Watcher(tool, dirs, zero_cooldown)
    try:
        if w.wait_ready(ready_timeout) is None:
            why = "exited before it was live" if w.stderr_closed else f"not live within {ready_timeout:g} s"
            raise BenchError(f"{tool.name} {why} ({what}); stderr: {w.stderr[-3:]}")
        yield w
    finally:
        w.stop()
        check_watcher(ctx, w, what)


def check_watcher(ctx: Context, w: Watcher, what: str) -> None:
    """Notes a watcher that ended badly or reported paths outside its roots."""
    info, name = w.stop_info, w.tool.name
    if info["crashed_before_stop"]:
        ctx.note(f"{name} exited on its own during {what} (exit code {info['exit_code']})")
    elif info["killed"]:
        ctx.note(f"{name} did not exit within 5 s of being stopped during {what}; killed")
    elif w.tool.stops_on_eof and info["exit_code"] != 0:
        ctx.note(f"{name} exit code {info['exit_code']} after stdin EOF during {what}")
    elif w.tool.stops_on_eof and info["exit_s"] > 1.0:
        ctx.note(f"{name} took {info['exit_s']} s to exit after stdin EOF during {what}")
    if w.stray:
        ctx.note(f"{name} reported paths outside the watched roots during {what}: {w.stray[:3]}")


DIAGNOSTIC_PREFIX = re.compile(r"^\[[^\]]*\]\s*\S+\s*\[\.\]\s*")  # corvd's "[time] <marker> [.] "


def stderr_kinds(lines: list[str]) -> dict[str, int]:
    """Stderr lines counted by message kind: time stamp dropped, cut at the first colon."""
    return dict(collections.Counter(DIAGNOSTIC_PREFIX.sub("", l).split(":")[0] for l in lines))


def stderr_summary(w: Watcher) -> dict:
    return {"stderr_lines": len(w.stderr), "stderr_kinds": stderr_kinds(w.stderr), "stderr_first": w.stderr[:3]}


# --------------------------------------------------------------------------- file system helpers


def write_file(path: Path | str, data: bytes = b"x\n") -> None:
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


def build_tree(root: Path, fanout: tuple[int, ...], files_per_dir: int) -> dict:
    """Directories nested by `fanout` (e.g. 20 x 10 x 100), `files_per_dir` empty files per leaf."""
    began = time.monotonic()
    for parts in itertools.product(*(range(n) for n in fanout)):
        leaf = root.joinpath(*(f"d{i:03d}" for i in parts))
        leaf.mkdir(parents=True, exist_ok=True)
        for f in range(files_per_dir):
            os.close(os.open(leaf / f"f{f}", os.O_WRONLY | os.O_CREAT, 0o644))
    leaves = math.prod(fanout)
    dirs = sum(math.prod(fanout[:k + 1]) for k in range(len(fanout)))
    return {"path": str(root), "fanout": list(fanout), "leaf_dirs": leaves, "dirs": dirs,
            "files": leaves * files_per_dir, "build_s": round(time.monotonic() - began, 1)}


def tree_label(fanout: tuple[int, ...]) -> str:
    leaves = math.prod(fanout)
    return f"{leaves // 1000}k" if leaves % 1000 == 0 else str(leaves)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def percentile(values: list[float], p: float) -> float | None:
    """Nearest-rank percentile."""
    if not values:
        return None
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


# --------------------------------------------------------------------------- (a) + (b) setup and memory


def section_setup(ctx: Context) -> None:
    for fanout in ctx.sizes.trees:
        label = tree_label(fanout)
        root = ctx.workdir / f"tree-{label}"
        log(f"[a/b] building tree {label} {'x'.join(map(str, fanout))} ...")
        tree = build_tree(root, fanout, ctx.sizes.files_per_dir)
        log(f"      {tree['dirs']} dirs, {tree['files']} files in {tree['build_s']} s")
        runs = {t.name: [] for t in ctx.tools}
        for repeat in range(ctx.sizes.repeats + 1):  # the first round is the warm-up
            for tool in ctx.tools:
                run = setup_run(ctx, tool, root, label)
                if repeat > 0:
                    runs[tool.name].append(run)
        summarize_setup(ctx, label, tree, runs)
        shutil.rmtree(root, ignore_errors=True)


def setup_run(ctx: Context, tool: Tool, root: Path, label: str) -> dict:
    time.sleep(0.3)  # let the previous instance's watches be released
    with watching(ctx, tool, [root], f"setup on {label}") as w:
        run = {"setup_s": round(w.ready_at - w.started_at, 4), **stderr_summary(w)}
    run["peak_kib"] = w.stop_info["peak_kib"]
    if run["stderr_lines"]:
        ctx.note(f"{tool.name} wrote to stderr while setting up on {label}: {w.stderr[:2]}")
    return run


def summarize_setup(ctx: Context, label: str, tree: dict, runs: dict) -> None:
    ctx.details.setdefault("setup", {})[label] = {"tree": tree, "runs": runs}
    for name, tool_runs in runs.items():
        setup = median([r["setup_s"] for r in tool_runs])
        peak = median([r["peak_kib"] for r in tool_runs])
        ctx.results[name][f"setup_{label}_s"] = setup
        ctx.results[name][f"peak_{label}_mib"] = None if peak is None else round(peak / 1024, 1)
        log(f"      {name:12} setup {setup:.3f} s  peak {peak / 1024:.1f} MiB  "
            f"(runs: {[r['setup_s'] for r in tool_runs]})")
    # The two goals side by side: setup against the bare crawl, memory against inotifywait.
    ours = ctx.results.get("corvwatch", {})
    bare = ctx.results.get("bare", {}).get(f"setup_{label}_s")
    theirs = ctx.results.get("inotifywait", {}).get(f"peak_{label}_mib")
    if bare and ours.get(f"setup_{label}_s") is not None:
        ours[f"setup_{label}_vs_bare"] = round(ours[f"setup_{label}_s"] / bare, 3)
    if theirs and ours.get(f"peak_{label}_mib") is not None:
        ours[f"peak_{label}_vs_inotifywait"] = round(ours[f"peak_{label}_mib"] / theirs, 3)
    if f"setup_{label}_vs_bare" in ours or f"peak_{label}_vs_inotifywait" in ours:
        log(f"      {label}: corvwatch setup {fmt(ours.get(f'setup_{label}_vs_bare'))}x the bare crawl, "
            f"peak memory {fmt(ours.get(f'peak_{label}_vs_inotifywait'))}x inotifywait's")


# --------------------------------------------------------------------------- (c) latency


def section_latency(ctx: Context) -> None:
    same = ctx.args.latency_target == "same"
    n, pace = ctx.sizes.latency_writes, ctx.args.pace_ms / 1000
    log(f"[c] latency: {n} writes every {ctx.args.pace_ms} ms to "
        f"{'one file (zero cooldown)' if same else 'distinct new files'}")
    for tool in ctx.tools:
        root = ctx.fresh_dir(f"latency-{tool.name}")
        with watching(ctx, tool, [root], "latency", zero_cooldown=same) as w:
            time.sleep(0.3)
            samples = measure_latency(w, root, n, pace, same)
        record_latency(ctx, tool, samples, w)


def measure_latency(w: Watcher, root: Path, n: int, pace: float, same: bool) -> list[float | None]:
    """Milliseconds from just before each write (or create) to the read of its line."""
    samples = []
    fd = os.open(root / "target", os.O_WRONLY | os.O_CREAT, 0o644) if same else None
    time.sleep(0.3 if same else 0)  # let the creation of the target pass
    try:
        for i in range(n):
            next_at = time.monotonic() + pace
            path = root / "target" if same else root / f"lat{i:04d}"
            t0 = time.monotonic()
            if same:
                os.write(fd, b"x\n")
            else:
                write_file(path)
            seen = w.wait_for_path(str(path), t0, timeout=1.0)
            samples.append(None if seen is None else (seen - t0) * 1000)
            time.sleep(max(0.0, next_at - time.monotonic()))
    finally:
        if fd is not None:
            os.close(fd)
    return samples


def record_latency(ctx: Context, tool: Tool, samples: list[float | None], w: Watcher) -> None:
    got = [s for s in samples if s is not None]
    r = ctx.results[tool.name]
    r["latency_median_ms"] = round(median(got), 2) if got else None
    r["latency_p99_ms"] = round(percentile(got, 99), 2) if got else None
    r["latency_missed"] = len(samples) - len(got)
    ctx.details.setdefault("latency", {})[tool.name] = {
        "samples_ms": [None if s is None else round(s, 3) for s in samples],
        "max_ms": round(max(got), 2) if got else None, **stderr_summary(w)}
    log(f"    {tool.name:12} median {r['latency_median_ms']} ms  p99 {r['latency_p99_ms']} ms  "
        f"max {ctx.details['latency'][tool.name]['max_ms']} ms  missed {r['latency_missed']}")
    if r["latency_missed"]:
        ctx.note(f"{tool.name} did not report {r['latency_missed']} of {len(samples)} latency writes within 1 s")


# --------------------------------------------------------------------------- (d) race loop


def section_race(ctx: Context) -> None:
    n = ctx.sizes.race_iterations
    log(f"[d] race loop: {n} x (mkdir -p xN/.git/hooks; write pre-commit)")
    for tool in ctx.tools:
        root = ctx.fresh_dir(f"race-{tool.name}")
        with watching(ctx, tool, [root], "race loop") as w:
            time.sleep(0.2)
            targets = race_loop(root, n)
            seen = w.wait_for_paths(targets, timeout=ctx.args.straggler_s)
            missing = sorted(set(targets) - set(w.seen))
        ctx.results[tool.name]["race_seen"] = seen
        ctx.details.setdefault("race", {})[tool.name] = {
            "iterations": n, "seen": seen, "missing_first": missing[:5], **stderr_summary(w)}
        log(f"    {tool.name:12} {seen} of {n} pre-commit files reported")


def race_loop(root: Path, n: int) -> list[str]:
    targets = []
    for i in range(n):
        hooks = os.path.join(root, f"x{i}", ".git", "hooks")
        os.makedirs(hooks)
        target = os.path.join(hooks, "pre-commit")
        with open(target, "wb") as f:
            f.write(HOOK_TEXT)
        targets.append(target)
    return targets


# --------------------------------------------------------------------------- (e) burst


def section_burst(ctx: Context) -> None:
    s = ctx.sizes
    log(f"[e] burst: {s.burst_runs} runs of {s.burst_files} files in {s.burst_dirs} new dirs")
    runs = {t.name: [] for t in ctx.tools}
    for k in range(s.burst_runs):
        for tool in ctx.tools:
            runs[tool.name].append(burst_run(ctx, tool, k))
    for name, tool_runs in runs.items():
        found = sum(r["planted_found"] for r in tool_runs)
        coverage = statistics.mean(r["files_seen"] / r["files"] for r in tool_runs)
        ctx.results[name]["burst_planted_found"] = found
        ctx.results[name]["burst_files_seen_pct"] = round(100 * coverage, 1)
        log(f"    {name:12} planted found in {found} of {len(tool_runs)} runs; "
            f"{100 * coverage:.1f}% of burst files reported")
    ctx.details["burst"] = runs


def burst_run(ctx: Context, tool: Tool, k: int) -> dict:
    root = ctx.fresh_dir(f"burst-{tool.name}-{k}")
    with watching(ctx, tool, [root], f"burst run {k}") as w:
        time.sleep(0.2)
        began = time.monotonic()
        planted, files = burst(root, ctx.sizes.burst_dirs, ctx.sizes.burst_files)
        burst_s = time.monotonic() - began
        found = w.wait_for_paths([planted], timeout=ctx.args.straggler_s) == 1
        w.wait_quiet(0.5, timeout=ctx.args.straggler_s)
        run = {"planted_found": found, "burst_s": round(burst_s, 2), "files": len(files),
               "files_seen": w.count_seen(files), "lines": w.lines, **stderr_summary(w)}
    shutil.rmtree(root, ignore_errors=True)
    log(f"    run {k} {tool.name:12} planted {'found' if found else 'MISSED'}; "
        f"{run['files_seen']}/{run['files']} files; burst took {run['burst_s']} s")
    return run


def burst(root: Path, dirs: int, total: int) -> tuple[str, list[str]]:
    """Creates `total` files over `dirs` new directories; plants a hook in the middle one."""
    per_dir, files, planted = total // dirs, [], ""
    for d in range(dirs):
        directory = os.path.join(root, f"b{d:04d}")
        os.mkdir(directory)
        if d == dirs // 2:
            hooks = os.path.join(directory, ".git", "hooks")
            os.makedirs(hooks)
            planted = os.path.join(hooks, "pre-commit")
            write_file(planted, HOOK_TEXT)
        for f in range(per_dir):
            path = os.path.join(directory, f"f{f:02d}")
            write_file(path)
            files.append(path)
    return planted, files


# --------------------------------------------------------------------------- (f) overflow


def section_overflow(ctx: Context) -> None:
    n, k = ctx.sizes.overflow_files, ctx.sizes.overflow_mid_hooks
    log(f"[f] overflow: {n} files, {k} hooks among them and 1 planted hook last, "
        f"written while the watcher is SIGSTOPped")
    for tool in ctx.tools:
        root = ctx.fresh_dir(f"overflow-{tool.name}")
        layout = overflow_layout(root, n, k)
        with watching(ctx, tool, [root], "overflow") as w:
            time.sleep(0.2)
            result = overflow_run(ctx, w, layout)
        r = ctx.results[tool.name]
        r["overflow_planted_found"] = result["planted_found"]
        r["overflow_mid_hooks_found"] = result["mid_hooks_found"]
        r["overflow_noticed"] = result["overflow_noticed"]
        r["overflow_files_seen_pct"] = round(100 * result["files_seen"] / n, 1)
        ctx.details.setdefault("overflow", {})[tool.name] = result
        log(f"    {tool.name:12} planted {'found' if result['planted_found'] else 'MISSED'} "
            f"({result['found_after_s']} s after SIGCONT); mid-flood hooks {result['mid_hooks_found']}/{k}; "
            f"overflow noticed: {result['overflow_noticed']}; {result['files_seen']}/{n} flood files reported")
        shutil.rmtree(root, ignore_errors=True)


@dataclass
class OverflowLayout:
    files: list[str]  # the flood, all in one pre-existing directory
    mid_hooks: dict[int, str]  # flood index -> hook written just before that file
    planted: str  # the hook written after the whole flood


def overflow_layout(root: Path, n: int, mid_hooks: int) -> OverflowLayout:
    """Creates the directories (before the watcher starts); the files come later."""
    (root / "flood").mkdir()
    hooks = {}
    for j in range(mid_hooks + 1):
        (root / f"repo{j:03d}" / ".git" / "hooks").mkdir(parents=True)
        hooks[(j + 1) * n // (mid_hooks + 1)] = str(root / f"repo{j:03d}" / ".git" / "hooks" / "pre-commit")
    planted = hooks.pop(n)  # the last one goes after the flood
    return OverflowLayout([str(root / "flood" / f"f{i:05d}") for i in range(n)], hooks, planted)


def overflow_run(ctx: Context, w: Watcher, layout: OverflowLayout) -> dict:
    w.pause()
    try:
        for i, path in enumerate(layout.files):
            if i in layout.mid_hooks:
                write_file(layout.mid_hooks[i], HOOK_TEXT)
            write_file(path)
        write_file(layout.planted, HOOK_TEXT)
    finally:
        w.resume()
    resumed = time.monotonic()
    found = w.wait_for_paths([layout.planted], timeout=ctx.args.overflow_wait_s) == 1
    found_at = w.first_seen(layout.planted)
    w.wait_quiet(0.5, timeout=5.0)
    with w.cond:
        noticed = w.type_counts["Q_OVERFLOW"] > 0 or any("overflow" in l.lower() for l in w.stderr)
    missing = sorted(i for i, h in layout.mid_hooks.items() if h not in w.seen)
    return {"planted_found": found, "found_after_s": None if found_at is None else round(found_at - resumed, 3),
            "mid_hooks_found": len(layout.mid_hooks) - len(missing), "mid_hooks_missing_at": missing,
            "overflow_noticed": noticed, "files_seen": w.count_seen(layout.files), **stderr_summary(w)}


# --------------------------------------------------------------------------- report


@dataclass(frozen=True)
class Row:
    label: str
    key: str
    goal: str = ""
    check: object = None  # (corvwatch value, inotifywait value) -> bool


def rows_for(sizes: Sizes) -> list[Row]:
    rows = []
    for fanout in sizes.trees:
        lab = tree_label(fanout)
        rows.append(Row(f"(a) setup, {lab} dirs [s]", f"setup_{lab}_s", "<= 1.2x inotifywait",
                        lambda c, i: c <= 1.2 * i))
    for fanout in sizes.trees:
        lab = tree_label(fanout)
        rows.append(Row(f"(a) setup / bare crawl, {lab} dirs", f"setup_{lab}_vs_bare", "<= 1.1",
                        lambda c, i: c <= 1.1))
    for fanout in sizes.trees:
        lab = tree_label(fanout)
        rows.append(Row(f"(b) peak memory, {lab} dirs [MiB]", f"peak_{lab}_mib", "<= 1.5x inotifywait",
                        lambda c, i: c <= 1.5 * i))
    for fanout in sizes.trees:
        lab = tree_label(fanout)
        rows.append(Row(f"(b) peak memory / inotifywait's, {lab} dirs", f"peak_{lab}_vs_inotifywait", "<= 0.9",
                        lambda c, i: c <= 0.9))
    rows += [
        Row("(c) latency median [ms]", "latency_median_ms"),
        Row("(c) latency p99 [ms]", "latency_p99_ms", "< 3 ms", lambda c, i: c < 3),
        Row("(c) latency writes missed", "latency_missed", "0", lambda c, i: c == 0),
        Row(f"(d) race: pre-commit seen (of {sizes.race_iterations})", "race_seen",
            str(sizes.race_iterations), lambda c, i: c == sizes.race_iterations),
        Row(f"(e) burst: planted found (of {sizes.burst_runs})", "burst_planted_found",
            str(sizes.burst_runs), lambda c, i: c == sizes.burst_runs),
        Row("(e) burst: files reported [%]", "burst_files_seen_pct"),
        Row("(f) overflow: planted found", "overflow_planted_found", "yes", lambda c, i: c is True),
        Row(f"(f) overflow: mid-flood hooks found (of {sizes.overflow_mid_hooks})", "overflow_mid_hooks_found",
            f"{sizes.overflow_mid_hooks} (extra)", lambda c, i: c == sizes.overflow_mid_hooks),
        Row("(f) overflow: overflow noticed", "overflow_noticed"),
        Row("(f) overflow: flood files reported [%]", "overflow_files_seen_pct"),
    ]
    return rows


def fmt(value) -> str:
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "yes" if value else "NO"
    if isinstance(value, float):
        return f"{value:.3f}" if value < 10 else f"{value:.1f}"
    return str(value)


def verdict(row: Row, results: dict) -> str:
    c = results.get("corvwatch", {}).get(row.key)
    i = results.get("inotifywait", {}).get(row.key)
    if row.check is None or c is None:
        return ""
    try:
        return "ok" if row.check(c, i) else "MISS"
    except TypeError:  # the comparison needs an inotifywait figure that is missing
        return "?"


def build_table(ctx: Context) -> list[dict]:
    names = [t.name for t in ctx.tools]
    table = []
    for row in rows_for(ctx.sizes):
        if not any(row.key in ctx.results.get(n, {}) for n in names):
            continue
        table.append({"metric": row.label, **{n: ctx.results.get(n, {}).get(row.key) for n in names},
                      "goal": row.goal, "verdict": verdict(row, ctx.results)})
    return table


def print_table(table: list[dict], names: list[str]) -> None:
    headers = ["metric", *names, "corvwatch goal", "verdict"]
    cells = [[r["metric"], *(fmt(r[n]) for n in names), r["goal"], r["verdict"]] for r in table]
    widths = [max(len(h), *(len(c[k]) for c in cells)) if cells else len(h) for k, h in enumerate(headers)]
    line = lambda vals: "  ".join(v.ljust(w) if k == 0 else v.rjust(w) for k, (v, w) in enumerate(zip(vals, widths)))
    print(line(headers))
    print(line(["-" * w for w in widths]))
    for c in cells:
        print(line(c))


def machine_info(args: argparse.Namespace, tools: list[Tool]) -> dict:
    def sysctl(name):
        with contextlib.suppress(OSError):
            return int(Path("/proc/sys/fs/inotify", name).read_text())
    git = subprocess.run(["git", "-C", str(REPO_ROOT), "rev-parse", "--short", "HEAD"],
                         capture_output=True, text=True)
    return {"date": time.strftime("%Y-%m-%dT%H:%M:%S%z"), "kernel": platform.release(),
            "cpus": os.cpu_count(), "python": platform.python_version(),
            "repo_head": git.stdout.strip() or None, "commands": {t.name: list(t.argv) for t in tools},
            "options": {k: sorted(v) if isinstance(v, set) else v for k, v in vars(args).items()},
            "max_queued_events": sysctl("max_queued_events"), "max_user_watches": sysctl("max_user_watches")}


# --------------------------------------------------------------------------- main


SECTION_FUNCS = {"ab": section_setup, "c": section_latency, "d": section_race, "e": section_burst,
                 "f": section_overflow}


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("corvwatch", nargs="?", default=str(REPO_ROOT / "build/bin/corvwatch"),
                   help="corvwatch binary (default: build/bin/corvwatch in the repo)")
    p.add_argument("--inotifywait", default="inotifywait", help="inotifywait binary")
    p.add_argument("--bare", default=str(REPO_ROOT / "build/bin/bare_crawl"),
                   help="bare_crawl binary, the floor for setup (tool name: bare)")
    p.add_argument("--corvwatch-args", default="", help="extra corvwatch options, e.g. '--latency 0'")
    p.add_argument("--tools", default="inotifywait,corvwatch", help="comma-separated tools to run")
    p.add_argument("--only", default=",".join(SECTIONS), help="sections to run, e.g. a,c (a and b run together)")
    p.add_argument("--small", action="store_true", help="quick run with small trees and fewer runs")
    p.add_argument("--repeats", type=int, help="measured setup runs per tool and tree (after one warm-up)")
    p.add_argument("--burst-runs", type=int, help="number of burst runs")
    # Longer than the watcher's 50 ms batching window, so that every write is an isolated change.
    p.add_argument("--pace-ms", type=float, default=100.0, help="time between latency writes (default 100)")
    p.add_argument("--latency-target", choices=("new", "same"), default="new",
                   help="latency writes create distinct new files, or append to one file with zero cooldown")
    p.add_argument("--straggler-s", type=float, default=5.0, help="wait for late events in (d) and (e)")
    p.add_argument("--overflow-wait-s", type=float, default=10.0, help="wait for the planted file in (f)")
    p.add_argument("--tmpdir", default=tempfile.gettempdir(), help="where the temporary trees go")
    p.add_argument("--json", help="write the results as JSON to this file")
    args = p.parse_args(argv)
    args.only = {s.strip() for s in args.only.split(",") if s.strip()}
    if not args.only <= set(SECTIONS):
        p.error(f"--only takes sections from {','.join(SECTIONS)}")
    return args


def make_tools(args: argparse.Namespace) -> list[Tool]:
    extra = tuple(shlex.split(args.corvwatch_args))
    known = {"corvwatch": lambda: corvwatch_tool(os.path.abspath(args.corvwatch), extra),
             "bare": lambda: bare_tool(os.path.abspath(args.bare)),
             "inotifywait": lambda: inotifywait_tool(shutil.which(args.inotifywait) or args.inotifywait)}
    tools = [known[n.strip()]() for n in args.tools.split(",") if n.strip()]
    for t in tools:
        if not (os.path.isfile(t.argv[0]) and os.access(t.argv[0], os.X_OK)):
            raise SystemExit(f"error: {t.name} not found or not executable: {t.argv[0]}")
    return tools


def install_cleanup(workdir: Path) -> None:
    def cleanup():
        for w in list(Watcher.live):
            w.stop(timeout=2.0)
        shutil.rmtree(workdir, ignore_errors=True)
    atexit.register(cleanup)
    # SIGINT too: a shell starts background jobs with it ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda signum, _frame: sys.exit(128 + signum))


def main(argv: list[str]) -> int:
    args = parse_args(argv)
    sizes = SMALL if args.small else FULL
    sizes = replace(sizes, repeats=args.repeats or sizes.repeats, burst_runs=args.burst_runs or sizes.burst_runs)
    tools = make_tools(args)
    sys.setswitchinterval(0.001)  # keep the reader threads prompt while the main thread writes files
    workdir = Path(tempfile.mkdtemp(prefix="corv-bench-", dir=args.tmpdir)).resolve()
    install_cleanup(workdir)
    ctx = Context(args, sizes, tools, workdir)
    began = time.monotonic()
    for sections, func in SECTION_FUNCS.items():
        if args.only & set(sections):
            try:
                func(ctx)
            except BenchError as e:
                ctx.note(f"section {sections} aborted: {e}")
    table = build_table(ctx)
    print()
    print_table(table, [t.name for t in tools])
    if ctx.notes:
        print("\nNotes:")
        for n in ctx.notes:
            print(f"  - {n}")
    print(f"\n(total {time.monotonic() - began:.0f} s)")
    if args.json:
        report = {"machine": machine_info(args, tools), "sizes": asdict(sizes), "table": table,
                  "results": ctx.results, "details": ctx.details, "notes": ctx.notes}
        Path(args.json).write_text(json.dumps(report, indent=2) + "\n")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        log("interrupted; stopping watchers and removing the temporary trees")
        sys.exit(130)
