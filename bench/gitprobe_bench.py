#!/usr/bin/env python3
"""Wall time of the two git questions, asked the old way (two hardened runs of the git
program) and through the `corvane-gitprobe` helper, on two repositories.

Figures, median and p99 in milliseconds, per repository:
  a  grading, old:    `git config -z --get-regexp '^filter\\.'`, then `git status --porcelain
                      --ignore-submodules=all -- <name>` in the manifest's folder
  b  grading, helper: `corvane-gitprobe status <dir> <name>`
  c  diff, old:       the same `git config` run, then `git diff --no-ext-diff --no-textconv
                      HEAD -- <name>` in the file's folder
  d  diff, helper:    `corvane-gitprobe diff <path>`

Repositories:
  1  a `git clone --local` of this project's repository (its committed state) in a temporary
     folder, with README.md (graded) and corvd/main.cpp (diffed) changed by one appended line
  2  a generated repository of 100,000 small files (1,000 folders of 100 files, one commit,
     packed), kept in a cache folder and reused; package.json at its root (graded) and
     tree/a07/b42/f050.txt (diffed) changed by one appended line

Every run is spawned the same way, with subprocess.run from this process, and timed from
just before the first spawn to the end of the last one (the old way: both git runs). The git
runs get the environment the old code gave them (ours without GIT_* variables, plus
GIT_OPTIONAL_LOCKS=0 GIT_NO_LAZY_FETCH=1 GIT_ALLOW_PROTOCOL=none GIT_TERMINAL_PROMPT=0) and
the file's folder as working directory; the helper gets only HOME and XDG_CONFIG_HOME, and `/`.
After a few warm-up runs, each round runs the four measurements once, in a shuffled order.
Every answer is checked: the old and the helper's answers must agree (grading: `modified`
exactly when the porcelain output is not empty; diff: the same text), or the bench stops
before measuring anything.

Usage:
  bench/gitprobe_bench.py [--runs N] [--warmup N] [--probe PATH] [--git PATH]
                          [--cache-dir DIR] [--tmpdir DIR] [--only own,100k] [--json FILE]

Standard library only. The helper is copied into the temporary folder first, so that a
rebuild during the run cannot change the binary under test. See bench/README.md.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parent.parent

GIT_PREFIX = [
    "--no-pager",
    "-c", "core.fsmonitor=false",
    "-c", "core.hooksPath=/dev/null",
    "-c", "safe.bareRepository=explicit",
    "--literal-pathspecs",
]
HARDENING = {
    "GIT_OPTIONAL_LOCKS": "0",
    "GIT_NO_LAZY_FETCH": "1",
    "GIT_ALLOW_PROTOCOL": "none",
    "GIT_TERMINAL_PROMPT": "0",
}
PROBE_KEPT = ("HOME", "XDG_CONFIG_HOME")

# The generated repository: tree/aXX/bYY/fZZZ.txt, XX < 10, YY < 100, ZZZ < 100.
GEN_GROUPS, GEN_DIRS, GEN_FILES = 10, 100, 100
GEN_FILE_COUNT = GEN_GROUPS * GEN_DIRS * GEN_FILES + 1  # and package.json
GEN_DEEP = "tree/a07/b42/f050.txt"
APPENDED = "// changed by gitprobe_bench\n"


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def fail(message):
    log(f"error: {message}")
    sys.exit(1)


def p99(samples):
    """Nearest-rank 99th percentile."""
    ordered = sorted(samples)
    rank = max(1, -(-99 * len(ordered) // 100))
    return ordered[rank - 1]


# --------------------------------------------------------------------------- environments


def git_environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(HARDENING)
    return env


def probe_environment():
    return {k: os.environ[k] for k in PROBE_KEPT if k in os.environ}


def setup_environment():
    """For the harness's own git commands (clone, generation): nothing GIT_* from outside."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_AUTHOR_NAME="gitprobe bench", GIT_AUTHOR_EMAIL="bench@example.invalid",
               GIT_COMMITTER_NAME="gitprobe bench", GIT_COMMITTER_EMAIL="bench@example.invalid",
               GIT_AUTHOR_DATE="2026-01-01T00:00:00Z", GIT_COMMITTER_DATE="2026-01-01T00:00:00Z")
    return env


def spawn(argv, env, cwd):
    """The one way every measured process is started."""
    return subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, close_fds=True, check=False)


def setup_git(git, args, cwd):
    result = subprocess.run([git, *args], cwd=cwd, env=setup_environment(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        fail(f"git {' '.join(args)} in {cwd} failed: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


# --------------------------------------------------------------------------- the questions


class Asker:
    """The four ways of asking, each returning its answer; timing is done by the caller."""

    def __init__(self, git, probe):
        self.git = git
        self.probe = probe
        self.git_env = git_environment()
        self.probe_env = probe_environment()

    def _git_pair(self, cwd, question):
        filters = spawn([self.git, *GIT_PREFIX, "config", "-z", "--get-regexp", r"^filter\."], self.git_env, cwd)
        if filters.returncode not in (0, 1):  # 1: nothing matched
            return None, f"git config exited {filters.returncode}: {filters.stderr.decode(errors='replace')}"
        if filters.stdout:
            # The old code would blank these drivers through GIT_CONFIG_COUNT; the bench
            # repositories have none, and a run that needed them would not be comparable.
            return None, f"filter drivers configured: {filters.stdout!r}"
        real = spawn([self.git, *GIT_PREFIX, *question], self.git_env, cwd)
        if real.returncode != 0:
            return None, f"git {question[0]} exited {real.returncode}: {real.stderr.decode(errors='replace')}"
        return real.stdout, None

    def grade_old(self, directory, name):
        out, why = self._git_pair(directory, ["status", "--porcelain", "--ignore-submodules=all", "--", name])
        return (None, why) if why else ("modified" if out.strip() else "clean", None)

    def grade_new(self, directory, name):
        run = spawn([self.probe, "status", directory, name], self.probe_env, "/")
        if run.returncode != 0:
            return None, f"helper exited {run.returncode}: {run.stderr.decode(errors='replace')}"
        return run.stdout.decode().strip(), None

    def diff_old(self, path):
        directory, name = os.path.split(path)
        out, why = self._git_pair(directory, ["diff", "--no-ext-diff", "--no-textconv", "HEAD", "--", name])
        return (None, why) if why else (out, None)

    def diff_new(self, path):
        run = spawn([self.probe, "diff", path], self.probe_env, "/")
        if run.returncode != 0:
            return None, f"helper exited {run.returncode}: {run.stderr.decode(errors='replace')}"
        header, _, text = run.stdout.partition(b"\n")
        if not header.startswith(b"changes "):
            return None, f"helper answered {header.decode(errors='replace')!r}"
        return text, None


def first_difference(a: bytes, b: bytes):
    for number, (x, y) in enumerate(zip(a.splitlines(), b.splitlines()), 1):
        if x != y:
            return f"line {number}: git {x!r} / helper {y!r}"
    return f"lengths {len(a)} / {len(b)}"


# --------------------------------------------------------------------------- repositories


def append_line(path: Path, original: bytes):
    path.write_bytes(original + APPENDED.encode())


def settle_index(git, work):
    """Refresh the index once, a little after the last checkout or write, so that no entry
    is racily clean (which would make both sides re-read file contents in every run)."""
    time.sleep(1.1)
    setup_git(git, ["-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "status", "--porcelain"], work)


def own_repository(git, tmp: Path):
    work = tmp / "own"
    log(f"cloning {REPO_ROOT} (committed state) into {work}")
    setup_git(git, ["clone", "--local", "--no-hardlinks", "-q", str(REPO_ROOT), str(work)], tmp)
    settle_index(git, work)
    graded, diffed = work / "README.md", work / "corvd" / "main.cpp"
    for path in (graded, diffed):
        append_line(path, path.read_bytes())
    return {"name": "own", "label": "own repo", "work": work, "graded": graded, "diffed": diffed,
            "clean": work / "CMakeLists.txt"}


def generated_content(relative: str) -> bytes:
    if relative == "package.json":
        return b'{\n  "name": "bench-100k",\n  "version": "1.0.0",\n  "private": true\n}\n'
    return "".join(f"{relative}: line {n}\n" for n in range(1, 9)).encode()


def generate_repository(git, cache: Path):
    work = cache / f"repo-{GEN_FILE_COUNT}"
    ready = cache / f"repo-{GEN_FILE_COUNT}.ready"
    if work.is_dir() and ready.exists():
        log(f"reusing {work}")
    else:
        if work.exists():
            shutil.rmtree(work)
        ready.unlink(missing_ok=True)
        work.mkdir(parents=True)
        started = time.monotonic()
        log(f"generating {GEN_FILE_COUNT:,} files in {work}")
        setup_git(git, ["init", "-q", "-b", "main", str(work)], cache)
        (work / "package.json").write_bytes(generated_content("package.json"))
        for a in range(GEN_GROUPS):
            for b in range(GEN_DIRS):
                folder = work / "tree" / f"a{a:02}" / f"b{b:02}"
                folder.mkdir(parents=True)
                for f in range(GEN_FILES):
                    relative = f"tree/a{a:02}/b{b:02}/f{f:03}.txt"
                    (folder / f"f{f:03}.txt").write_bytes(generated_content(relative))
        log(f"  files written in {time.monotonic() - started:.0f} s; git add")
        setup_git(git, ["add", "-A"], work)
        log(f"  added at {time.monotonic() - started:.0f} s; git commit")
        setup_git(git, ["commit", "-q", "-m", "100,000 files"], work)
        log(f"  committed at {time.monotonic() - started:.0f} s; git repack")
        setup_git(git, ["repack", "-a", "-d", "-q"], work)
        setup_git(git, ["prune"], work)
        log(f"  generated in {time.monotonic() - started:.0f} s")
        ready.write_text("ok\n")
    graded, diffed = work / "package.json", work / GEN_DEEP
    # Back to the committed state (a previous run left them changed), settle, then change.
    for path, relative in ((graded, "package.json"), (diffed, GEN_DEEP)):
        path.write_bytes(generated_content(relative))
    settle_index(git, work)
    tracked = setup_git(git, ["ls-files", "-z"], work).count(b"\0")
    if tracked != GEN_FILE_COUNT:
        fail(f"{work} tracks {tracked} files, not {GEN_FILE_COUNT}: remove it and run again")
    for path, relative in ((graded, "package.json"), (diffed, GEN_DEEP)):
        append_line(path, generated_content(relative))
    return {"name": "100k", "label": f"{GEN_FILE_COUNT - 1:,} files", "work": work, "graded": graded,
            "diffed": diffed, "clean": work / "tree" / "a03" / "b17" / "f009.txt"}


# --------------------------------------------------------------------------- measuring


MEASURES = [
    ("a", "grading", "old"),
    ("b", "grading", "helper"),
    ("c", "diff", "old"),
    ("d", "diff", "helper"),
]


def check_agreement(asker, repo):
    """The answers both ways must agree. Returns the two diff texts, which every measured
    run must then give again."""
    graded_dir, graded_name = str(repo["graded"].parent), repo["graded"].name
    clean_dir, clean_name = str(repo["clean"].parent), repo["clean"].name
    for directory, name, expected in ((graded_dir, graded_name, "modified"), (clean_dir, clean_name, "clean")):
        old, why_old = asker.grade_old(directory, name)
        new, why_new = asker.grade_new(directory, name)
        if why_old or why_new:
            fail(f"{repo['label']}: grading {name}: {why_old or why_new}")
        if not (old == new == expected):
            fail(f"{repo['label']}: grading {name}: git says {old}, helper says {new}, expected {expected}")
    old, why_old = asker.diff_old(str(repo["diffed"]))
    new, why_new = asker.diff_new(str(repo["diffed"]))
    if why_old or why_new:
        fail(f"{repo['label']}: diff: {why_old or why_new}")
    if not old:
        fail(f"{repo['label']}: git shows no diff for {repo['diffed']}")
    if old == new:
        return old, new
    fail(f"{repo['label']}: the diff texts differ: {first_difference(old, new)}\n"
         f"--- git:\n{old.decode(errors='replace')}--- helper:\n{new.decode(errors='replace')}")


def measure(asker, repo, runs, warmup, seed):
    expected_old, expected_new = repo["diff_old"], repo["diff_new"]
    graded_dir, graded_name = str(repo["graded"].parent), repo["graded"].name
    diffed = str(repo["diffed"])
    calls = {
        "a": (lambda: asker.grade_old(graded_dir, graded_name), "modified"),
        "b": (lambda: asker.grade_new(graded_dir, graded_name), "modified"),
        "c": (lambda: asker.diff_old(diffed), expected_old),
        "d": (lambda: asker.diff_new(diffed), expected_new),
    }
    samples = {key: [] for key, _, _ in MEASURES}
    order = [key for key, _, _ in MEASURES]
    rng = random.Random(seed)
    log(f"{repo['label']}: {warmup} warm-up and {runs} measured rounds")
    started = time.monotonic()
    for round_number in range(warmup + runs):
        rng.shuffle(order)
        for key in order:
            call, expected = calls[key]
            t0 = time.perf_counter_ns()
            answer, why = call()
            elapsed = time.perf_counter_ns() - t0
            if why or answer != expected:
                fail(f"{repo['label']}: ({key}) round {round_number}: "
                     f"{why or 'answer changed: ' + repr(answer)[:200]}")
            if round_number >= warmup:
                samples[key].append(elapsed / 1e6)
        if round_number and round_number % 50 == 0:
            log(f"  round {round_number}, {time.monotonic() - started:.0f} s")
    log(f"  done in {time.monotonic() - started:.0f} s")
    return samples


# --------------------------------------------------------------------------- output


def machine():
    git_version = subprocess.run(["git", "--version"], capture_output=True, text=True, check=False).stdout.strip()
    cpu = ""
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return {"cores": os.cpu_count(), "cpu": cpu, "kernel": platform.release(), "python": platform.python_version(),
            "git": git_version}


def table(results):
    rows = [("repository", "question", "old median", "old p99", "helper median", "helper p99", "median ratio")]
    for repo in results:
        s = repo["samples"]
        for question, old, new in (("grading (a/b)", "a", "b"), ("diff (c/d)", "c", "d")):
            old_median, new_median = statistics.median(s[old]), statistics.median(s[new])
            rows.append((repo["label"], question, f"{old_median:.2f}", f"{p99(s[old]):.2f}", f"{new_median:.2f}",
                         f"{p99(s[new]):.2f}", f"{new_median / old_median:.2f}x"))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for number, row in enumerate(rows):
        cells = [cell.ljust(widths[i]) if i < 2 else cell.rjust(widths[i]) for i, cell in enumerate(row)]
        lines.append("| " + " | ".join(cells) + " |")
        if number == 0:
            lines.append("|" + "|".join("-" * (w + 2) if i < 2 else "-" * (w + 1) + ":" for i, w in enumerate(widths)) + "|")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=200, help="measured rounds per repository (default 200)")
    parser.add_argument("--warmup", type=int, default=5, help="warm-up rounds per repository (default 5)")
    parser.add_argument("--probe", default=str(REPO_ROOT / "build" / "bin" / "corvane-gitprobe"),
                        help="the helper (default build/bin/corvane-gitprobe in the repo)")
    parser.add_argument("--git", default="/usr/bin/git", help="the git program (default /usr/bin/git)")
    parser.add_argument("--cache-dir", default=os.path.join(tempfile.gettempdir(), "corvane-gitprobe-bench"),
                        help="where the generated repository is kept between runs (default $TMPDIR/corvane-gitprobe-bench)")
    parser.add_argument("--tmpdir", default=None, help="where the clone and the helper's copy go (default $TMPDIR or /tmp)")
    parser.add_argument("--only", default="own,100k", help="repositories to measure: own, 100k (default both)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the order shuffle (default 1)")
    parser.add_argument("--json", metavar="FILE", help="also write settings, the table and every sample as JSON")
    args = parser.parse_args()

    wanted = [name.strip() for name in args.only.split(",") if name.strip()]
    if not wanted or any(name not in ("own", "100k") for name in wanted):
        fail("--only takes own, 100k or both")
    if args.runs < 1 or args.warmup < 0:
        fail("--runs must be at least 1 and --warmup not negative")
    for label, path in (("helper", args.probe), ("git", args.git)):
        if not (os.path.isabs(path) and os.access(path, os.X_OK)):
            fail(f"{label} {path} is not an executable absolute path")

    with tempfile.TemporaryDirectory(prefix="gitprobe-bench-", dir=args.tmpdir) as tmp_name:
        tmp = Path(tmp_name).resolve()
        probe = tmp / "corvane-gitprobe"
        shutil.copy2(args.probe, probe)
        asker = Asker(args.git, str(probe))
        cache = Path(args.cache_dir).resolve()
        cache.mkdir(parents=True, exist_ok=True)
        # Set up and check every repository before measuring any, so that a disagreement
        # shows at once.
        repos = []
        for name in wanted:
            repo = own_repository(args.git, tmp) if name == "own" else generate_repository(args.git, cache)
            repo["diff_old"], repo["diff_new"] = check_agreement(asker, repo)
            repos.append(repo)
        results = [{**repo, "samples": measure(asker, repo, args.runs, args.warmup, args.seed)} for repo in repos]

    info = machine()
    print(f"corvane-gitprobe vs two git runs: {args.runs} rounds after {args.warmup} warm-up, "
          f"{info['cores']} cores ({info['cpu']}), {info['git']}, Python {info['python']}")
    print("Wall time in ms, from the first spawn to the end of the last, as seen from Python.\n")
    print(table(results))

    if args.json:
        document = {
            "settings": {k: v for k, v in vars(args).items()},
            "machine": info,
            "repositories": [
                {
                    "name": r["name"], "label": r["label"], "work": str(r["work"]),
                    "graded": str(r["graded"]), "diffed": str(r["diffed"]),
                    "figures": {
                        key: {"what": f"{question}, {side}", "median_ms": statistics.median(r["samples"][key]),
                              "p99_ms": p99(r["samples"][key]), "mean_ms": statistics.fmean(r["samples"][key]),
                              "min_ms": min(r["samples"][key]), "max_ms": max(r["samples"][key])}
                        for key, question, side in MEASURES
                    },
                    "samples_ms": r["samples"],
                }
                for r in results
            ],
        }
        Path(args.json).write_text(json.dumps(document, indent=1) + "\n")
        log(f"wrote {args.json}")


if __name__ == "__main__":
    main()
