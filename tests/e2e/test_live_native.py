"""The native half of a live session, driven from the page of the real program:
capture from the system's playback, "audio-pcm" blocks, and on-device
recognition turning played speech into "asr-transcript" events."""
import base64
import struct
import subprocess
from pathlib import Path

from conftest import install_test_model

COLLECT = """
const [events, done] = arguments;
window.__got = {};
window.addEventListener('qv-native-event', (e) => {
  (window.__got[e.detail.event] = window.__got[e.detail.event] || []).push(e.detail.payload);
});
Promise.all(events.map((event) => window.__QV_INTERNALS__.invoke('plugin:event|listen', {event})))
  .then(() => done(true), (e) => done('error: ' + e));
"""


def got(app, event):
    return app.driver.execute_script("return (window.__got || {})[arguments[0]] || []", event)


def play(tmp: Path, *sox_args, name="sound.wav"):
    """Renders a sound with sox and plays it into the default sink (the loopback's source)."""
    wav = tmp / name
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", str(wav), *sox_args], check=True)
    subprocess.run(["paplay", str(wav)], check=True)


def speak(tmp: Path, text, name):
    raw = tmp / f"{name}-raw.wav"
    wav = tmp / f"{name}.wav"
    subprocess.run(["espeak-ng", "-w", str(raw), text], check=True)
    subprocess.run(["sox", str(raw), "-r", "48000", "-c", "2", str(wav), "pad", "0.5", "1.5"], check=True)
    return wav


def rms(block):
    raw = base64.b64decode(block["data_b64"])
    samples = struct.unpack(f"<{len(raw) // 4}f", raw)
    return (sum(s * s for s in samples) / max(1, len(samples))) ** 0.5, len(raw)


def test_system_audio_arrives_as_pcm_blocks(app, program_env):
    tmp, _ = program_env
    assert app.driver.execute_async_script(COLLECT, ["audio-pcm"]) is True
    assert app.invoke("start_audio_capture", {"source": "system"}) == ("ok", None)
    play(tmp, "synth", "1.0", "sine", "440", "vol", "0.5")
    blocks = app.wait_for(lambda: (b := got(app, "audio-pcm")) and len(b) >= 8 and b, what="audio blocks")
    assert all(b["sample_rate"] == 16000 for b in blocks)
    assert all(b["samples"] == 1600 for b in blocks[1:])
    loud = [rms(b) for b in blocks]
    assert all(size == 4 * b["samples"] for (_, size), b in zip(loud, blocks))
    assert max(level for level, _ in loud) > 0.2  # the tone is there (0.5 peak ~ 0.35 RMS)
    assert app.invoke("stop_audio_capture") == ("ok", None)
    app.wait_for_log("[audio.win] resample loop exited")


def test_played_speech_becomes_transcripts_on_the_device(start_program, program_env):
    tmp, env = program_env
    install_test_model(env)

    app = start_program()
    status, report = app.invoke("asr_status")
    assert status == "ok"
    assert report["models"][0]["language"] == "en" and report["models"][0]["downloaded"] is True
    assert app.invoke("asr_set_mode", {"mode": "local"}) == ("ok", None)
    assert app.invoke("asr_select_path", {"language": "en"}) == ("ok", "local")
    assert app.driver.execute_async_script(COLLECT, ["asr-transcript"]) is True
    assert app.invoke("asr_pipeline_start", {"language": "en"}) == ("ok", None)
    assert app.invoke("start_audio_capture", {"source": "system"}) == ("ok", None)

    subprocess.run(["paplay", str(speak(tmp, "Hello there. Tell me about yourself.", "one"))], check=True)
    first = app.wait_for(lambda: got(app, "asr-transcript"), timeout=30, what="a transcript")
    assert first[0] == {"language": "en", "text": "hello"}

    assert app.invoke("stop_audio_capture") == ("ok", None)
    assert app.invoke("asr_pipeline_stop") == ("ok", None)
    app.wait_for_log("[asr.pipeline] worker exited")
