"""A capture that dies while the overlay listens, in the real program: its own
sound server is killed, or stopped, by its pid. The overlay must say so, stop
listening (capture and socket) and listen again after a Start once the server
is back."""
import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import ROOT
from desktop import wait_for_app_page, wait_until
from session_backend import POINT_PAGE_AT, SessionBackend

SERVER_SCRIPT = ROOT / "scripts/pulse-test-server.sh"

BANNER = ("The sound stopped: no audio has arrived for 3 seconds. The sound server (PulseAudio or PipeWire) "
          "may have stopped, or the audio device may have been removed. Press ▶ to listen again.")

SESSION = """
for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);
"""

OPENING = {"0": "Tell me about yourself.", "1": "Listening to the interviewer via system audio…"}


class SoundServer:
    """A private PulseAudio server in a runtime folder of its own, so killing it
    leaves the test session's server alone; it can be brought back on the same
    socket."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="qv-pulse-"))
        self.pid = None

    def env(self):
        return {"XDG_RUNTIME_DIR": str(self.dir), "PULSE_SERVER": f"unix:{self.dir}/pulse/native"}

    def start(self):
        # Off the session bus, whose PulseAudio name the test session's server holds.
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_RUNTIME_DIR", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
        subprocess.run([str(SERVER_SCRIPT), "start", str(self.dir)], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        self.pid = int((self.dir / "pulse/pid").read_text())

    def alive(self):
        if self.pid is None:
            return False
        try:
            state = Path(f"/proc/{self.pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError, IndexError):
            return False
        return state != "Z"

    def kill(self):
        os.kill(self.pid, signal.SIGKILL)
        # A new server refuses to start while the old pid still runs.
        wait_until(lambda: not self.alive(), 20, "the sound server to end")

    def close(self):
        if self.alive():
            os.kill(self.pid, signal.SIGCONT)
        subprocess.run([str(SERVER_SCRIPT), "stop", str(self.dir)], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def sound_server():
    s = SoundServer()
    try:
        s.start()
        yield s
    finally:
        s.close()


@pytest.fixture
def backend():
    b = SessionBackend()
    yield b
    b.close()


def start_listening(app, backend, interview_type):
    """Presses Start in the overlay and waits until the session listens and its
    audio reaches the backend."""
    d = app.driver
    connections, frames = backend.connections, backend.audio_frames
    d.find_element("css selector", "button[title='Start']").click()
    app.wait_for(lambda: backend.connections > connections, timeout=30, what="the overlay to connect")
    app.wait_for(lambda: d.execute_script(
        "return Array.from(document.querySelectorAll('.copilot-msg.is-a'), (m) => m.textContent)")
        == [OPENING[interview_type]], timeout=30, what="the session to listen")
    # Blocks come every 100 ms, silence included, and go out as binary frames.
    app.wait_for(lambda: backend.audio_frames >= frames + 10, timeout=30, what="audio at the backend")


@pytest.mark.parametrize("interview_type, fault", [("1", "kill"), ("0", "stop")],
                         ids=["system-audio-server-killed", "microphone-server-stopped"])
def test_a_dead_capture_ends_listening_and_start_listens_again(start_program, sound_server, backend,
                                                               interview_type, fault):
    app = start_program(**sound_server.env())
    d = app.driver
    assert app.invoke("open_copilot_window") == ("ok", None)
    app.wait_for(lambda: len(d.window_handles) == 2, what="the overlay's web view")
    main = d.current_window_handle
    d.switch_to.window(next(h for h in d.window_handles if h != main))
    wait_for_app_page(d)
    d.execute_script(SESSION, {"qv.token": "tok", "qv.interviewId": "7", "qv.language": "de",
                               "qv.interviewType": interview_type})
    d.execute_script(POINT_PAGE_AT, backend.url)
    start_listening(app, backend, interview_type)
    stopping = "[audio.win] stopping" if interview_type == "1" else "[audio.mic] stopping"
    assert stopping not in app.log()

    if fault == "kill":
        sound_server.kill()
    else:
        os.kill(sound_server.pid, signal.SIGSTOP)
    banner = app.wait_for(lambda: d.execute_script(
        "const a = document.querySelector('[role=alert]'); return a && a.textContent"), timeout=30,
        what="the error banner")
    assert banner == BANNER
    # Listening has stopped: Start is offered, the capture stopped and the
    # session's socket ended as on Pause.
    assert d.find_element("css selector", "button[title='Start']").is_displayed()
    assert d.find_elements("css selector", "button[title='Pause']") == []
    app.wait_for_log(stopping)
    app.wait_for(lambda: backend.ended == backend.connections, timeout=30, what="the socket to close")
    assert backend.messages[-1] == {"type": "stop"}
    frames = backend.audio_frames

    if fault == "kill":
        sound_server.start()
    else:
        os.kill(sound_server.pid, signal.SIGCONT)
    assert backend.audio_frames == frames
    start_listening(app, backend, interview_type)
    assert d.execute_script("const a = document.querySelector('[role=alert]'); return a && a.textContent") is None
