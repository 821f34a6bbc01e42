"""`make install` lays the program out in the XDG layout under PREFIX (staged
under DESTDIR), and the installed program runs with its icons."""
import os
import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

import pytest
from Xlib import Xatom

from conftest import ROOT, _wait_gone, work_folder
from desktop import wait_until

DESKTOP_ID = "com.quorvel.desktop"


def png_size(path):
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


@pytest.fixture(scope="module")
def staged():
    dest = Path(tempfile.mkdtemp(prefix="qv-install-"))
    # `-o build`: the program is already built; only the install step runs.
    subprocess.run(["make", "-o", "build", "install", f"DESTDIR={dest}", "PREFIX=/usr"], cwd=ROOT,
                   check=True, capture_output=True)
    yield dest / "usr"
    shutil.rmtree(dest, ignore_errors=True)


def test_layout_desktop_entry_and_icons(staged):
    program = staged / "bin/quorvel-desktop"
    assert os.access(program, os.X_OK)
    entry = staged / f"share/applications/{DESKTOP_ID}.desktop"
    subprocess.run(["desktop-file-validate", str(entry)], check=True)
    fields = dict(l.split("=", 1) for l in entry.read_text().splitlines() if "=" in l)
    assert fields["Exec"] == "quorvel-desktop"
    assert fields["Icon"] == DESKTOP_ID
    assert fields["Name"] == "Quorvel"
    hicolor = staged / "share/icons/hicolor"
    for folder, side in [("32x32", 32), ("128x128", 128), ("128x128@2", 256), ("256x256", 256)]:
        assert png_size(hicolor / folder / "apps" / f"{DESKTOP_ID}.png") == (side, side)
    # The speech libraries come along and are found from the installed program.
    ldd = subprocess.run(["ldd", str(program)], capture_output=True, text=True, check=True).stdout
    assert "not found" not in ldd
    assert str(staged / "bin/../lib") in ldd


def test_installed_program_shows_the_icon_set(staged, program_env, x11):
    tmp, env = program_env
    proc = subprocess.Popen([str(staged / "bin/quorvel-desktop")], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, cwd=work_folder(tmp))
    try:
        main = x11.window(proc.pid, "main")
        wm_class = x11.prop(main, "WM_CLASS", Xatom.STRING)
        assert wm_class.split(b"\0")[1] == DESKTOP_ID.encode()
        icon = wait_until(lambda: x11.prop(main, "_NET_WM_ICON", Xatom.CARDINAL), what="window icon")
        sizes, i = [], 0
        while i < len(icon):
            w, h = icon[i], icon[i + 1]
            sizes.append((w, h))
            i += 2 + w * h
        assert sorted(sizes) == [(32, 32), (128, 128), (256, 256)]
    finally:
        proc.kill()
        proc.wait()
        _wait_gone(proc.pid)
