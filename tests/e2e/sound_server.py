"""A sound server of a test's own, of the kind the test session runs
(scripts/test-env.sh): PulseAudio, or PipeWire's stack. It lives in a runtime
folder of its own, so freezing or killing it leaves the session's server alone,
and it can be brought back on the same socket."""
import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

from conftest import ROOT
from desktop import alive, wait_until

PIPEWIRE = os.environ.get("QV_SOUND_SERVER") == "pipewire"
SCRIPT = ROOT / "scripts" / ("pipewire-test-server.sh" if PIPEWIRE else "pulse-test-server.sh")


class PrivateSoundServer:
    """`pulse_pid` is the process that serves PulseAudio clients: pulseaudio, or
    pipewire-pulse. `daemon_pid` is the one whose end ends all sound: pulseaudio
    again, or pipewire, without which pipewire-pulse lives on but drops its
    clients and serves no new ones."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="qv-sound-"))
        self.pulse_pid = self.daemon_pid = None

    @property
    def address(self):
        return f"unix:{self.dir}/pulse/native"

    def env(self):
        return {"XDG_RUNTIME_DIR": str(self.dir), "PULSE_SERVER": self.address}

    def start(self):
        """Starts the server, or starts it again on the same socket; what is
        left of a killed one ends first."""
        # Off the session's bus, whose PulseAudio name the session's server holds.
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_RUNTIME_DIR", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
        subprocess.run([str(SCRIPT), "start", str(self.dir)], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        if PIPEWIRE:
            # The bus, pipewire, wireplumber, pipewire-pulse.
            _, self.daemon_pid, _, self.pulse_pid = map(int, (self.dir / "pids").read_text().split())
        else:
            self.pulse_pid = self.daemon_pid = int((self.dir / "pulse/pid").read_text())

    def kill(self):
        """Kills the daemon and waits until it has ended: a new server refuses
        to start while the old one still runs."""
        os.kill(self.daemon_pid, signal.SIGKILL)
        wait_until(lambda: not alive(self.daemon_pid), 20, "the sound server to end")

    def close(self):
        for pid in {self.pulse_pid, self.daemon_pid} - {None}:
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
        subprocess.run([str(SCRIPT), "stop", str(self.dir)], check=False, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
