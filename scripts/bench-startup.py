#!/usr/bin/env python3
"""Start-up and idle-memory figures of the real program beside a minimal one (run under scripts/test-env.sh).

The yardstick is native/bench/minimal_webview.c, the smallest GTK + WebKitGTK
program that shows the same built front end; this script compiles it. Runs of
the program and of the minimal one (with WebKit's default hardware-acceleration
policy, and with the policy "never") are interleaved, once with a cold shader
cache (a new cache folder every run) and once with a warm one (a cache folder
kept across runs and filled by one untimed run first).

For each run it records the time from process start to the main window's first
paint (the window's pixels stop being one flat colour) and, after a few idle
seconds, the memory of the whole process tree (program plus web processes):
RSS, PSS and anonymous memory. Medians are printed.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PROGRAM = Path(os.environ.get("QV_PROGRAM", ROOT / "native/build/src/app/quorvel-desktop"))
DIST = ROOT / "frontend/dist"
MINIMAL_SOURCE = ROOT / "native/bench/minimal_webview.c"
MINIMAL = ROOT / "native/build/bench/minimal_webview"
RUNS = int(os.environ.get("QV_BENCH_RUNS", "3"))
IDLE_SECONDS = 3
NO_GPU_LINE = "no GPU found: web content is drawn without hardware acceleration"


def build_minimal():
    if MINIMAL.exists() and MINIMAL.stat().st_mtime >= MINIMAL_SOURCE.stat().st_mtime:
        return
    MINIMAL.parent.mkdir(parents=True, exist_ok=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", str(MINIMAL), str(MINIMAL_SOURCE), *flags],
                   check=True)


class Variant:
    def __init__(self, name, argv, wm_class):
        self.name, self.argv, self.wm_class = name, argv, wm_class
        self.cache = None  # the warm cache folder
        self.figures = {"cold": [], "warm": []}


def window_id(wm_class):
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f'"Quorvel": ("{wm_class}"' in line and "720x670" in line:
            return line.split()[0]
    return None


def painted(wid):
    """True once the window shows content: a blank window holds one or two colours."""
    raw = subprocess.run(["xwd", "-id", wid, "-silent"], capture_output=True).stdout
    pixels = raw[-720 * 670 * 4:]
    colours = {pixels[i:i + 4] for i in range(0, len(pixels), 4 * 97)}
    return len(colours) > 16


def tree(pid):
    """The process and all its descendants (children of any of its threads)."""
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        kids = []
        try:
            for task in Path(f"/proc/{p}/task").iterdir():
                try:
                    kids += (task / "children").read_text().split()
                except OSError:
                    pass
        except OSError:
            pass
        todo.extend(int(k) for k in kids if int(k) not in pids)
    return pids


def _proc_stat(pid):
    """(state, process group) of a process, or None once it is gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return fields[0], int(fields[2])


def _alive(pid):
    stat = _proc_stat(pid)
    return stat is not None and stat[0] != "Z"  # a zombie writes nothing more


def _group_members(pgid):
    out = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            stat = _proc_stat(int(entry.name))
            if stat and stat[0] != "Z" and stat[1] == pgid:
                out.append(int(entry.name))
    return out


def stop_tree(proc, timeout=30.0):
    """Ends the process and every process it started (WebKit's web and network
    processes write into the run's folders until they are gone), and returns
    once none of them runs. The descendants are collected while the program
    still runs, since they leave its tree when it dies; those that left the
    program's process group are killed one by one."""
    pgid = proc.pid  # started in its own session, so its group's id is its own
    descendants = set(tree(proc.pid)) if proc.poll() is None else set()
    deadline = time.monotonic() + timeout
    while True:
        remaining = {p for p in descendants if _alive(p)} | set(_group_members(pgid))
        if proc.poll() is None:
            remaining.add(proc.pid)
        if not remaining:
            break
        if time.monotonic() > deadline:
            raise RuntimeError(f"processes {sorted(remaining)} did not end")
        for p in remaining:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        proc.poll()  # reaps the program itself once it has ended
        time.sleep(0.02)
    proc.wait()


def memory_kib(pids):
    """RSS, PSS and anonymous memory of the processes, in KiB."""
    totals = {"Rss:": 0, "Pss:": 0, "Anonymous:": 0}
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                key = line.split(maxsplit=1)[0] if line else ""
                if key in totals:
                    totals[key] += int(line.split()[1])
        except OSError:
            pass
    return totals["Rss:"], totals["Pss:"], totals["Anonymous:"]


def one_run(variant, cache_dir, log_path):
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_DATA_HOME=f"{tmp}/data", XDG_CACHE_HOME=cache_dir or f"{tmp}/cache",
                   SPDLOG_LEVEL="info")
        with open(log_path, "wb") as log:
            t0 = time.monotonic()
            proc = subprocess.Popen(variant.argv, env=env, stdout=log, stderr=subprocess.STDOUT,
                                    start_new_session=True)
            try:
                wid = None
                while time.monotonic() - t0 < 30:
                    wid = wid or window_id(variant.wm_class)
                    if wid and painted(wid):
                        break
                    time.sleep(0.01)
                else:
                    raise RuntimeError(f"{variant.name}: the main window never painted")
                first_paint = time.monotonic() - t0
                time.sleep(IDLE_SECONDS)
                pids = tree(proc.pid)
                return (first_paint * 1000, *(k / 1024 for k in memory_kib(pids)), len(pids))
            finally:
                stop_tree(proc)


def report(cache, variants, program, same_policy):
    print(f"\nshader cache {cache} (median of {RUNS} runs; memory after {IDLE_SECONDS} s idle):")
    print(f"  {'':26} {'first paint (best-worst)':>26} {'RSS':>10} {'PSS':>10} {'anonymous':>10}  processes")
    medians = {}
    for v in variants:
        runs = v.figures[cache]
        m = [statistics.median(col) for col in zip(*runs)]
        medians[v.name] = m
        paints = [r[0] for r in runs]
        spread = f"({min(paints):.0f}-{max(paints):.0f})"
        print(f"  {v.name:26} {m[0]:8.0f} ms {spread:>14} {m[1]:6.1f} MiB {m[2]:6.1f} MiB {m[3]:6.1f} MiB  {m[4]:.0f}")
    p, q = medians[program.name], medians[same_policy.name]
    print(f"  {program.name} / {same_policy.name}: first paint {p[0] / q[0]:.2f}x, "
          f"RSS {p[1] / q[1]:.2f}x, PSS {p[2] / q[2]:.2f}x, anonymous {p[3] / q[3]:.2f}x")


def main():
    for f in (PROGRAM, DIST / "index.html"):
        if not f.exists():
            sys.exit(f"build the program and the front end first: {f} is missing")
    build_minimal()
    program = Variant("quorvel-desktop", [str(PROGRAM)], "quorvel-desktop")
    default = Variant("minimal, default policy", [str(MINIMAL), str(DIST)], "qv-bench-minimal")
    never = Variant("minimal, policy never", [str(MINIMAL), str(DIST), "--never"], "qv-bench-minimal")
    variants = [program, default, never]
    work = Path(tempfile.mkdtemp(prefix="qv-bench-startup."))
    try:
        log = work / "run.log"
        # Fill each warm cache with one untimed run; the program's log says which policy it chose.
        no_gpu = False
        for i, v in enumerate(variants):
            v.cache = str(work / f"cache-{i}")
            one_run(v, v.cache, log)
            if v is program:
                no_gpu = NO_GPU_LINE in log.read_text(errors="replace")
        for _ in range(RUNS):
            for cache in ("cold", "warm"):
                for v in variants:
                    v.figures[cache].append(one_run(v, v.cache if cache == "warm" else None, log))
        same_policy = never if no_gpu else default
        chose = "found no GPU (policy never)" if no_gpu else "kept the default policy (GPU present)"
        print(f"start-up and idle memory: the program {chose}; compared with \"{same_policy.name}\"")
        for cache in ("cold", "warm"):
            report(cache, variants, program, same_policy)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
