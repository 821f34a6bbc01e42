"""A capture that dies while the overlay listens, in the real program: its own
sound server is killed, or stopped, by its pid. The overlay must say so, stop
listening (capture and socket) and listen again after a Start once the server
is back. On PipeWire the fault falls on pipewire itself, as when PipeWire
crashes or hangs: pipewire-pulse, which the program talks to, lives on, drops
the program when killed and keeps it waiting for audio when stopped."""
import os
import signal

import pytest

from session_backend import SessionBackend, prepare_overlay
from sound_server import PrivateSoundServer

BANNER = ("The sound stopped: no audio has arrived for 3 seconds. The sound server (PulseAudio or PipeWire) "
          "may have stopped, or the audio device may have been removed. Press ▶ to listen again.")

OPENING = {"0": "Tell me about yourself.", "1": "Listening to the interviewer via system audio…"}


@pytest.fixture
def sound_server():
    with PrivateSoundServer() as s:
        yield s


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
    prepare_overlay(app, backend, interview_type)
    start_listening(app, backend, interview_type)
    stopping = "[audio.win] stopping" if interview_type == "1" else "[audio.mic] stopping"
    assert stopping not in app.log()

    if fault == "kill":
        sound_server.kill()
    else:
        os.kill(sound_server.daemon_pid, signal.SIGSTOP)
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
        os.kill(sound_server.daemon_pid, signal.SIGCONT)
    assert backend.audio_frames == frames
    start_listening(app, backend, interview_type)
    assert d.execute_script("const a = document.querySelector('[role=alert]'); return a && a.textContent") is None
