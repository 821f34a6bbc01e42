"""A window whose web process dies, in the real program: its process is
killed with SIGKILL, as a crash or the kernel's out-of-memory killer would end
it. The window must say so in the log, load its page again (the overlay idle,
`main` on its page), stop the capture and the recognition pipeline that its
page had started or used unless the other window's page uses them too, and
show a plain error page once its page has ended three times within a minute.
When the error page's own process ends, nothing loads until "Try again".

WebKit ends the driver's session when a page it drives crashes, so the program
runs on its own here, with WebKit's automation server on loopback, and the
driver attaches to it: after each kill the test takes a new session on the
same program."""
import os
import signal
import socket
import subprocess
import time
from datetime import datetime, timezone
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.common.exceptions import InvalidSessionIdException, WebDriverException
from selenium.webdriver.common.options import ArgOptions

from conftest import (PROGRAM, SCRIPT_TIMEOUT_S, _wait_gone, free_port, install_test_model, invoke_in,
                      work_folder)
from desktop import X11, alive, wait_until
from session_backend import SessionBackend, prepare_overlay

# Long enough for a busy machine: the page comes back far sooner.
WAIT = 60.0

ENDED = "[page] web process of window '{}' ended: crashed"
RELOADED = ENDED + "; loading its page again"
ERROR_PAGE = (ENDED + ", the third time within a minute; showing an error page instead of loading "
              "its page again")
STOPS_CAPTURE = "[page] the page of window '{}' ended: stopping the audio capture, which no other page uses"
STOPS_PIPELINE = ("[page] the page of window '{}' ended: stopping the recognition pipeline, which no other "
                  "page uses")
CAPTURE_GOES_ON = "[page] the page of window '{}' ended: the audio capture it used goes on for '{}'"
PIPELINE_GOES_ON = "[page] the page of window '{}' ended: the recognition pipeline it used goes on for '{}'"
ERROR_PAGE_ENDED = ("[page] web process of window '{}' ended: crashed, while it showed the error page; "
                    "loading nothing until \"Try again\"")
TRY_AGAIN = "[page] window '{}': \"Try again\" asked for, loading its page"
CAPTURE_STOPPED = "[audio.win] capture loop exited"
ERROR_TEXT = "This window stopped working: its page ended three times in a minute."

# The program counts a minute between the moments it notices the ends, which
# its log lines carry to the millisecond; these bounds leave room for a clock
# read a moment apart from the log's.
SURELY_WITHIN_A_MINUTE = 59.0
SURELY_OVER_A_MINUTE = 61.0


def logged_at(line):
    """When a log line was written, in seconds: "[2026-12-17T18:42:45.659Z ..."."""
    stamp = datetime.strptime(line[1:line.index("Z")], "%Y-%m-%dT%H:%M:%S.%f")
    return stamp.replace(tzinfo=timezone.utc).timestamp()


class AttachedProgram:
    """The program started with `--automation` and WebKit's automation server
    on a loopback port, and a WebKitWebDriver attached to that server. Knows
    which web process shows which window: the one that appears when a window's
    page loads is that window's."""

    def __init__(self, tmp: Path, env: dict):
        self.log_path = tmp / "program.log"
        self._log = open(self.log_path, "wb")
        self._driver_log = open(tmp / "driver.log", "wb")
        server = free_port()
        env = {**env, "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{server}"}
        self.proc = subprocess.Popen([str(PROGRAM), "--automation"], stdout=self._log,
                                     stderr=subprocess.STDOUT, env=env, cwd=work_folder(tmp))
        self.pid = self.proc.pid
        self.port = free_port()
        self.driver_proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1", f"--target=127.0.0.1:{server}"],
            stdout=self._driver_log, stderr=subprocess.STDOUT, env=env, cwd=work_folder(tmp))
        self.driver = None
        self.pages = {}  # window label -> pid of the web process that shows its page

    def start(self):
        """Attaches once `main` shows its page; its web process is the only one."""
        wait_until(self._driver_listens, WAIT, "WebKitWebDriver to listen")
        self.attach()
        self.wait_for_app_page()
        self.pages["main"] = self._new_web_process(set(), "main")

    def _driver_listens(self):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def attach(self):
        """A new driver session on the running program, on `main`. Until the
        program's automation server answers, a session cannot be had."""
        def session():
            assert self.proc.poll() is None, f"the program ended:\n{self.log()}"
            opts = ArgOptions()
            opts.set_capability("browserName", "Quorvel")
            try:
                return webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}", options=opts)
            except WebDriverException:
                return None
        self.driver = wait_until(session, WAIT, "a driver session on the program")
        self.driver.set_script_timeout(SCRIPT_TIMEOUT_S)
        self.switch_to("main")

    def switch_to(self, label):
        """Makes the web view of window `label` the session's current one."""
        d = self.driver

        def find():
            for handle in d.window_handles:
                d.switch_to.window(handle)
                try:
                    if d.execute_script("return (window.__QV_INTERNALS__ || {}).label") == label:
                        return handle
                except WebDriverException:  # a page being replaced
                    pass
            return None
        return wait_until(find, WAIT, f"the web view of window {label!r}")

    def web_processes(self):
        out = subprocess.run(["pgrep", "-P", str(self.pid), "-x", "WebKitWebProces"],
                             capture_output=True, text=True).stdout.split()
        return {int(p) for p in out if alive(int(p))}

    def _new_web_process(self, known, label):
        new = wait_until(lambda: self.web_processes() - known, WAIT, f"the web process of {label!r}")
        assert len(new) == 1, f"more than one new web process for {label!r}: {new}"
        return new.pop()

    def invoke(self, cmd, args=None):
        return invoke_in(self.driver, cmd, args)

    def open_overlay(self):
        """Opens the overlay from `main` and switches to it once its page has
        loaded; returns (None, overlay handle) like the other programs' helper."""
        known = self.web_processes()
        assert self.invoke("open_copilot_window") == ("ok", None)
        self.pages["copilot"] = self._new_web_process(known, "copilot")
        handle = self.switch_to("copilot")
        self.wait_for_app_page()
        return None, handle

    def wait_for_app_page(self):
        """Waits until the current web view shows the loaded start page."""
        d = self.driver

        def loaded():
            try:
                return d.execute_script(
                    "return location.href === 'app://localhost/index.html' && document.readyState === 'complete'")
            except WebDriverException:  # a script caught by the page change
                return False
        self.wait_for(loaded, what="the start page")

    def log(self):
        return self.log_path.read_text(errors="replace")

    def wait_for(self, predicate, timeout=WAIT, what="condition"):
        return wait_until(predicate, timeout, what)

    def wait_for_log(self, text, timeout=WAIT):
        return self.wait_for(lambda: text in self.log(), timeout, f"log line {text!r}")

    def kill_page(self, label):
        """Kills the web process of window `label` with SIGKILL and waits until
        the program has logged the end and the window's next page has a web
        process. Returns True when the program shows the error page instead of
        the window's page. The driver's session ends with the page: attach()
        takes a new one."""
        ended = ENDED.format(label)
        before = self.log().count(ended)
        known = self.web_processes()
        os.kill(self.pages[label], signal.SIGKILL)
        self.wait_for(lambda: self.log().count(ended) > before, what=f"the end of {label!r} logged")
        self._drop_session()
        self.pages[label] = self._new_web_process(known, label)
        lines = [line for line in self.log().splitlines() if ended in line]
        assert len(lines) == before + 1, lines
        error_page = ERROR_PAGE.format(label) in lines[-1]
        assert error_page or RELOADED.format(label) in lines[-1], lines[-1]
        assert (" WARN " in lines[-1]) != error_page and (" ERROR " in lines[-1]) == error_page, lines[-1]
        # The third end within a minute brings the error page, and only it.
        ends = [logged_at(line) for line in lines]
        if len(ends) < 3:
            assert not error_page, f"the error page after {len(ends)} ends"
        elif ends[-1] - ends[-3] < SURELY_WITHIN_A_MINUTE:
            assert error_page, "the page loaded again after three ends within a minute"
        elif ends[-1] - ends[-3] > SURELY_OVER_A_MINUTE:
            assert not error_page, "the error page after ends spread over more than a minute"
        return error_page

    def _drop_session(self):
        """Waits until the driver has seen that its session ended with the
        page: it makes no new one while it holds the old."""
        if self.driver is None:
            return

        def ended():
            try:
                self.driver.execute_script("return 1")
                return False
            except InvalidSessionIdException:
                return True
            except WebDriverException:
                return False
        self.wait_for(ended, what="the driver's session to end with the page")
        self.driver = None

    def shows_its_page(self, label):
        """Attaches anew and waits until window `label` shows the application's
        page, drawn by the front end."""
        self.attach()
        self.switch_to(label)
        self.wait_for_app_page()
        self.wait_for(lambda: self.driver.execute_script(
            "const r = document.getElementById('root'); return r !== null && r.childElementCount > 0"),
            what=f"the front end in {label!r}")

    def shows_the_error_page(self, label):
        self.attach()
        self.switch_to(label)
        d = self.driver
        self.wait_for(lambda: d.execute_script(
            "return location.href === 'app://localhost/page-ended' && document.readyState === 'complete'"),
            what=f"the error page in {label!r}")
        text = d.execute_script("return document.body.innerText")
        assert ERROR_TEXT in text
        assert "quit Quorvel" in text
        # No error page is transparent: the overlay's would show nothing.
        background = d.execute_script("return getComputedStyle(document.documentElement).backgroundColor")
        assert background.startswith("rgb("), background

    def kill_until_the_error_page(self, label):
        """Kills the window's web processes until the error page shows: the
        third end within a minute brings it (kill_page checks when it may and
        when it must). On a machine slow enough to spread three ends over a
        minute, a further kill brings it."""
        for _ in range(6):
            if self.kill_page(label):
                self.shows_the_error_page(label)
                return
            self.shows_its_page(label)
        pytest.fail(f"no error page for {label!r} after six more kills")

    def close(self):
        pid = self.pid
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        _wait_gone(pid)
        self.driver_proc.kill()
        self.driver_proc.wait()
        self._log.close()
        self._driver_log.close()
        # Shown for a failed test.
        print("program log:", self.log(), sep="\n")
        print("driver log:", (self.log_path.parent / "driver.log").read_text(errors="replace")[-20_000:], sep="\n")


@pytest.fixture
def attached(program_env):
    tmp, env = program_env
    p = AttachedProgram(tmp, env)
    try:
        p.start()
        yield p
    finally:
        p.close()


@pytest.fixture
def backend():
    b = SessionBackend()
    yield b
    b.close()


@pytest.fixture
def speech_model(program_env):
    """The test's small English model and the voice detector in the model store."""
    _, env = program_env
    install_test_model(env)


def start_listening(p, backend):
    """Presses Start in the overlay (interviewer mode: the system's audio) and
    waits until its audio reaches the backend."""
    d = p.driver
    connections, frames = backend.connections, backend.audio_frames
    d.find_element("css selector", "button[title='Start']").click()
    p.wait_for(lambda: backend.connections > connections, what="the overlay to connect")
    p.wait_for(lambda: backend.audio_frames >= frames + 10, what="audio at the backend")


def test_the_overlay_comes_back_idle_and_its_capture_stops(attached, backend, speech_model):
    p = attached
    prepare_overlay(p, backend, "1")
    start_listening(p, backend)
    assert p.invoke("asr_pipeline_start", {"language": "en"}) == ("ok", None)
    p.switch_to("main")
    p.driver.execute_script("window.__before = true")
    assert CAPTURE_STOPPED not in p.log()

    assert not p.kill_page("copilot")
    p.wait_for_log(STOPS_CAPTURE.format("copilot"))
    p.wait_for_log(CAPTURE_STOPPED)
    p.wait_for_log(STOPS_PIPELINE.format("copilot"))
    p.wait_for_log("[asr.pipeline] worker exited")
    p.wait_for(lambda: backend.ended == backend.connections, what="the dead page's socket to close")
    # The overlay is back, idle: Start offered, nothing listening.
    p.shows_its_page("copilot")
    d = p.driver
    p.wait_for(lambda: d.find_elements("css selector", "button[title='Start']"), what="Start")
    assert d.find_elements("css selector", "button[title='Pause']") == []
    assert backend.ended == backend.connections
    # `main` kept its page all along.
    p.switch_to("main")
    assert d.execute_script("return window.__before") is True
    assert ENDED.format("main") not in p.log()

    p.kill_until_the_error_page("copilot")
    assert p.log().count(CAPTURE_STOPPED) == 1


def test_main_comes_back_on_its_page_and_stops_only_its_own_capture(attached, backend):
    p = attached
    # A capture the main window's page started ends with that page.
    assert p.invoke("start_audio_capture", {"source": "system"}) == ("ok", None)
    assert not p.kill_page("main")
    p.wait_for_log(STOPS_CAPTURE.format("main"))
    p.wait_for_log(CAPTURE_STOPPED)
    p.shows_its_page("main")
    assert p.driver.execute_script("return location.href") == "app://localhost/index.html"

    # The overlay's capture outlives the main window's page.
    prepare_overlay(p, backend, "1")
    start_listening(p, backend)
    p.switch_to("main")
    assert p.invoke("start_audio_capture", {"source": "system"}) == ("ok", None)  # the overlay's runs
    frames = backend.audio_frames
    assert not p.kill_page("main")
    p.shows_its_page("main")
    p.wait_for(lambda: backend.audio_frames >= frames + 20, what="the overlay's audio going on")
    assert p.log().count(STOPS_CAPTURE.format("main")) == 1
    assert p.log().count(CAPTURE_STOPPED) == 1
    assert backend.ended < backend.connections

    # Ending again and again, it shows the error page; "Try again" loads its page.
    p.kill_until_the_error_page("main")
    p.driver.find_element("link text", "Try again").click()
    p.wait_for_app_page()
    assert p.log().count(CAPTURE_STOPPED) == 1


# Counts the "audio-pcm" blocks that reach the page from now on.
COUNT_PCM = """
window.__pcm = 0;
window.addEventListener('qv-native-event', (e) => { if (e.detail.event === 'audio-pcm') window.__pcm++; });
"""
# The same in a page that does not listen to the event yet: it asks for it.
COLLECT_PCM = COUNT_PCM + """
const done = arguments[arguments.length - 1];
window.__QV_INTERNALS__.invoke('plugin:event|listen', {event: 'audio-pcm'}).then(() => done(true), (e) => done('error: ' + e));
"""


def test_a_capture_both_pages_use_stops_only_with_the_last_of_them(attached, backend, speech_model):
    p = attached
    prepare_overlay(p, backend, "1")
    # `main` starts the capture (as its microphone check does) and a pipeline;
    # the overlay's Start finds the capture running and uses it, and so does
    # its start of the pipeline.
    p.switch_to("main")
    assert p.invoke("start_audio_capture", {"source": "system"}) == ("ok", None)
    assert p.invoke("asr_pipeline_start", {"language": "en"}) == ("ok", None)
    p.switch_to("copilot")
    start_listening(p, backend)
    p.wait_for_log("[audio] start called but stream already running")
    assert p.invoke("asr_pipeline_start", {"language": "en"}) == ("ok", None)
    p.wait_for_log("[asr.pipeline] start ignored (already running for en)")

    # `main`'s page ends: the overlay's interview goes on.
    assert not p.kill_page("main")
    p.wait_for_log(CAPTURE_GOES_ON.format("main", "copilot"))
    p.wait_for_log(PIPELINE_GOES_ON.format("main", "copilot"))
    p.shows_its_page("main")
    p.switch_to("copilot")
    p.driver.execute_script(COUNT_PCM)
    frames = backend.audio_frames
    p.wait_for(lambda: p.driver.execute_script("return window.__pcm") >= 20, what="audio-pcm in the overlay")
    p.wait_for(lambda: backend.audio_frames >= frames + 20, what="the overlay's audio at the backend")
    assert p.driver.find_elements("css selector", "button[title='Pause']"), "the overlay stopped listening"
    log = p.log()
    for stopped in (STOPS_CAPTURE.format("main"), STOPS_PIPELINE.format("main"), CAPTURE_STOPPED,
                    "[asr.pipeline] worker exited"):
        assert stopped not in log

    # `main`'s new page uses neither, so the overlay's end stops both.
    assert not p.kill_page("copilot")
    p.wait_for_log(STOPS_CAPTURE.format("copilot"))
    p.wait_for_log(CAPTURE_STOPPED)
    p.wait_for_log(STOPS_PIPELINE.format("copilot"))
    p.wait_for_log("[asr.pipeline] worker exited")
    assert p.log().count(CAPTURE_STOPPED) == 1


def test_a_closed_overlay_stops_nothing_and_no_longer_keeps_the_capture(attached):
    p = attached
    p.open_overlay()
    p.switch_to("main")
    assert p.invoke("start_audio_capture", {"source": "system"}) == ("ok", None)
    p.switch_to("copilot")
    assert p.invoke("start_audio_capture", {"source": "system"}) == ("ok", None)
    p.wait_for_log("[audio] start called but stream already running")

    # A close from the system destroys the overlay; the capture goes on.
    p.switch_to("main")
    x11 = X11()
    x11.send_close(x11.window(p.pid, "copilot"))
    wait_until(lambda: "copilot" not in x11.windows(p.pid), WAIT, "the overlay destroyed")
    p.driver.execute_async_script(COLLECT_PCM)
    p.wait_for(lambda: p.driver.execute_script("return window.__pcm") >= 10, what="audio-pcm in main")
    assert CAPTURE_STOPPED not in p.log()

    # Its page no longer uses the capture: `main`'s end stops it.
    assert not p.kill_page("main")
    p.wait_for_log(STOPS_CAPTURE.format("main"))
    p.wait_for_log(CAPTURE_STOPPED)
    assert "goes on for" not in p.log()


def test_an_error_page_whose_process_ends_loads_nothing_until_try_again(attached):
    p = attached
    p.kill_until_the_error_page("main")
    # Where "Try again" is on the screen: the window's place plus the link's
    # place in the page.
    x11 = X11()
    wx, wy, _, _ = x11.geometry(x11.window(p.pid, "main"))
    link = p.driver.find_element("link text", "Try again").rect
    x, y = wx + int(link["x"] + link["width"] / 2), wy + int(link["y"] + link["height"] / 2)

    ended = ENDED.format("main")
    ends, errors = p.log().count(ended), p.log().count(ERROR_PAGE.format("main"))
    known = p.web_processes()
    os.kill(p.pages["main"], signal.SIGKILL)
    p.wait_for_log(ERROR_PAGE_ENDED.format("main"))
    p._drop_session()
    # Loading the error page again would start a web process at once; none
    # comes, and nothing more is logged of the window's page.
    time.sleep(3)
    assert p.web_processes() - known == set()
    assert p.log().count(ended) == ends + 1
    assert p.log().count(ERROR_PAGE.format("main")) == errors
    assert TRY_AGAIN.format("main") not in p.log()

    # The user's "Try again" brings the window's page back.
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
    p.wait_for_log(TRY_AGAIN.format("main"))
    p.pages["main"] = p._new_web_process(known, "main")
    p.shows_its_page("main")
    assert p.log().count(ERROR_PAGE.format("main")) == errors
