#!/usr/bin/env python3
"""Start-up and idle-memory figures of the real program (run under scripts/test-env.sh).

Prints the time from process start to the main window's first paint (the
window's pixels stop being one flat colour), and the resident memory of the
whole process tree (program plus web processes) after a few idle seconds.
"""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PROGRAM = ROOT / "native/build/src/app/quorvel-desktop"
RUNS = int(os.environ.get("QV_BENCH_RUNS", "5"))


def window_id(title="Quorvel"):
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f'"{title}": ("quorvel-desktop"' in line and "720x670" in line:
            return line.split()[0]
    return None


def painted(wid):
    """True once the window shows content: a blank window holds one or two colours."""
    raw = subprocess.run(["xwd", "-id", wid, "-silent"], capture_output=True).stdout
    pixels = raw[-720 * 670 * 4:]
    colours = {pixels[i:i + 4] for i in range(0, len(pixels), 4 * 97)}
    return len(colours) > 16


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            kids = Path(f"/proc/{p}/task/{p}/children").read_text().split()
        except OSError:
            kids = []
        todo.extend(int(k) for k in kids)
    return pids


def memory_kib(pids):
    rss = pss = 0
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Rss:"):
                    rss += int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def one_run(measure_memory):
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_DATA_HOME=f"{tmp}/data", XDG_CACHE_HOME=f"{tmp}/cache", SPDLOG_LEVEL="warn")
        t0 = time.monotonic()
        proc = subprocess.Popen([str(PROGRAM)], env=env, stderr=subprocess.DEVNULL)
        try:
            wid = None
            while time.monotonic() - t0 < 30:
                wid = wid or window_id()
                if wid and painted(wid):
                    break
                time.sleep(0.01)
            else:
                raise RuntimeError("the main window never painted")
            first_paint = time.monotonic() - t0
            mem = None
            if measure_memory:
                time.sleep(3)
                pids = tree(proc.pid)
                mem = (len(pids),) + memory_kib(pids)
            return first_paint, mem
        finally:
            proc.kill()
            proc.wait()


def main():
    if not PROGRAM.exists():
        sys.exit(f"build the program first: {PROGRAM}")
    times = []
    mem = None
    for i in range(RUNS):
        t, m = one_run(measure_memory=(i == RUNS - 1))
        times.append(t)
        mem = m or mem
    times.sort()
    print(f"start-up to first paint of main: median {times[len(times) // 2] * 1000:.0f} ms, "
          f"best {times[0] * 1000:.0f} ms, worst {times[-1] * 1000:.0f} ms ({RUNS} runs)")
    n, rss, pss = mem
    print(f"idle memory of the process tree ({n} processes): RSS {rss / 1024:.1f} MiB, PSS {pss / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
