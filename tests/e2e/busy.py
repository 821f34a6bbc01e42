"""Every core busy, as on a machine that also runs a video call."""
import contextlib
import os
import subprocess
import sys

SPIN = "import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end:\n    pass\n"


@contextlib.contextmanager
def busy_cores(seconds):
    """Runs one spinning process per core while the block runs. Each ends on
    its own after `seconds`, so none outlives a run that is killed; leaving
    the block ends them all at once."""
    procs = []
    try:
        for _ in range(os.cpu_count() or 1):
            procs.append(subprocess.Popen([sys.executable, "-c", SPIN.format(seconds=seconds)]))
        yield len(procs)
    finally:
        for p in procs:
            p.kill()
        for p in procs:
            p.wait()
