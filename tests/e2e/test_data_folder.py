"""Where the program keeps its data: always an absolute folder it chose (the
XDG base-directory rules), named byte for byte, and never the folder it was
started from."""
import os
import subprocess
import uuid

import pytest

from conftest import PROGRAM, work_folder

STORE = os.path.join(b"com.quorvel.desktop", b"webview")


def holds(folder: bytes, value: str) -> bool:
    """Whether a file under `folder` holds `value` (local storage keeps it in
    SQLite, as UTF-16 or UTF-8)."""
    needles = [value.encode("utf-16-le"), value.encode()]
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                with open(os.path.join(root, name), "rb") as f:
                    content = f.read()
            except OSError:
                continue
            if any(n in content for n in needles):
                return True
    return False


def store_value(app, store: bytes) -> str:
    """Stores a value in the page's local storage and waits until it is on disk
    under `store`."""
    value = f"signed-in-{uuid.uuid4().hex}"
    app.driver.execute_script("localStorage.setItem('qv.token', arguments[0])", value)
    app.wait_for(lambda: holds(store, value), timeout=60, what="the stored value on disk")
    return value


def left_in(folder):
    return sorted(os.fsdecode(p.name) for p in folder.iterdir())


def test_a_data_folder_not_named_in_utf8_keeps_local_storage_across_a_restart(start_program, program_env):
    tmp, _ = program_env
    data = os.path.join(os.fsencode(tmp), b"daten-\xe4")
    first = start_program(XDG_DATA_HOME=os.fsdecode(data))
    value = store_value(first, os.path.join(data, STORE))
    first.close()
    second = start_program(XDG_DATA_HOME=os.fsdecode(data))
    assert second.driver.execute_script("return localStorage.getItem('qv.token')") == value
    assert left_in(work_folder(tmp)) == []


@pytest.mark.parametrize("data_home", ["data", ".", ""])
def test_a_data_home_that_is_not_an_absolute_path_is_ignored(start_program, program_env, data_home):
    tmp, _ = program_env
    home = tmp / "home"
    app = start_program(XDG_DATA_HOME=data_home, HOME=str(home))
    store_value(app, os.path.join(os.fsencode(home), b".local/share", STORE))
    assert left_in(work_folder(tmp)) == []


@pytest.mark.skipif(os.geteuid() != 0, reason="starts the program as other users")
@pytest.mark.parametrize("uid, want", [
    # No usable HOME: the account's home folder is taken (nobody's cannot be made).
    (65534, "error while running application: create /nonexistent/.local/share/com.quorvel.desktop"),
    # An account that does not exist names no home folder at all.
    (54321, "error while running application: no folder for the program's data: HOME is not an "
            "absolute path and the user's account names no home folder"),
])
def test_without_a_usable_home_the_account_decides_or_start_up_fails(program_env, uid, want):
    tmp, env = program_env
    env = {k: v for k, v in env.items() if k not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")}
    env["HOME"] = ""
    # The other user may write where it was started from, so a write there would show.
    os.chmod(tmp, 0o711)
    os.chmod(work_folder(tmp), 0o777)
    proc = subprocess.run([str(PROGRAM)], env=env, cwd=work_folder(tmp), user=uid, group=uid,
                          extra_groups=[], capture_output=True, text=True, errors="replace", timeout=60)
    assert proc.returncode == 101, proc.stderr
    assert want in proc.stderr
    assert left_in(work_folder(tmp)) == []
