"""Where the program keeps its data: always an absolute folder it chose (the
XDG base-directory rules), named byte for byte, and never the folder it was
started from."""
import os
import subprocess
import uuid

import pytest

from conftest import PROGRAM, work_folder
from desktop import wait_until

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
    (65534, "error while running application: data folder /nonexistent/.local/share/com.quorvel.desktop "
            "cannot be used: Permission denied"),
    # An account that does not exist names no home folder at all.
    (54321, "error while running application: no folder for the program's data: HOME is not an "
            "absolute path and the user's account names no home folder"),
])
def test_without_a_usable_home_the_account_decides_or_start_up_fails(program_env, x11, uid, want):
    tmp, env = program_env
    env = {k: v for k, v in env.items() if k not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")}
    env["HOME"] = ""
    # The other user may write where it was started from, so a write there would show.
    os.chmod(tmp, 0o711)
    os.chmod(work_folder(tmp), 0o777)
    proc = subprocess.Popen([str(PROGRAM)], env=env, cwd=work_folder(tmp), user=uid, group=uid, extra_groups=[],
                            stderr=subprocess.PIPE, text=True, errors="replace")
    try:
        x11.close_startup_failure(proc.pid)
        stderr = proc.communicate(timeout=60)[1]
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 101, stderr
    assert want in stderr
    assert left_in(work_folder(tmp)) == []

APP_ID = "com.quorvel.desktop"
WRAP_THEN_EXEC = '&& shift && exec "$@"'


def own_mounts(folder, script):
    """A wrapper that starts the program in a mount namespace of its own, after
    `script` has mounted something on `folder` ($1) there."""
    return ("unshare", "--mount", "--propagation", "private", "sh", "-c", f"{script} {WRAP_THEN_EXEC}", "sh",
            str(folder))


# An empty read-only file system on the folder; the folder as it is, read-only;
# a file system with no room left, holding the program's folders.
EMPTY_READ_ONLY = 'mount -t tmpfs -o ro tmpfs "$1"'
KEPT_READ_ONLY = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1"'
FULL = (f'mount -t tmpfs -o size=256k tmpfs "$1" && mkdir -p "$1/{APP_ID}/webview" '
        '&& { head -c 1M /dev/zero > "$1/fill" 2>/dev/null; true; }')

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="mounts file systems in a namespace of its own")


def symlink_loop(tmp):
    a, b = tmp / "loop-a", tmp / "loop-b"
    a.symlink_to(b)
    b.symlink_to(a)
    return a


@pytest.mark.parametrize("case", [pytest.param("read-only", marks=needs_root), "a file in the way", "a symlink loop"])
def test_a_data_folder_that_cannot_be_made_ends_start_up_naming_it_on_stderr_and_in_a_dialog(
        start_direct, program_env, x11, case):
    tmp, _ = program_env
    data, wrapper = tmp / "data", ()
    if case == "read-only":
        data.mkdir()
        wrapper, reason = own_mounts(data, EMPTY_READ_ONLY), "Read-only file system"
    elif case == "a file in the way":
        data.mkdir()
        (data / APP_ID).write_text("")
        reason = "Not a directory"
    else:
        data, reason = symlink_loop(tmp), "Too many levels of symbolic links"
    program = start_direct(wrapper, XDG_DATA_HOME=str(data))
    x11.close_startup_failure(program.pid)
    assert program.proc.wait(timeout=60) == 101
    assert f"error while running application: data folder {data / APP_ID} cannot be used: {reason}" in program.log()


@needs_root
@pytest.mark.parametrize("mount, reason", [(KEPT_READ_ONLY, "Read-only file system"),
                                           (FULL, "No space left on device")])
def test_a_data_folder_that_cannot_be_written_is_told_at_start_and_the_program_runs(
        start_direct, program_env, x11, mount, reason):
    tmp, _ = program_env
    data = tmp / "data"
    (data / APP_ID / "webview").mkdir(parents=True)
    program = start_direct(own_mounts(data, mount))
    main = x11.window(program.pid, "main", timeout=60)
    wait_until(lambda: x11.is_viewable(main), timeout=60, what="main shown")
    assert f"[folders] data folder {data / APP_ID} cannot be written: {reason}; " in program.log()
    assert program.proc.poll() is None


@pytest.mark.parametrize("case", [pytest.param("read-only", marks=needs_root), "a symlink loop"])
def test_an_unusable_cache_folder_leaves_the_program_running(start_direct, program_env, x11, case):
    tmp, _ = program_env
    cache, wrapper = tmp / "cache", ()
    if case == "read-only":
        cache.mkdir()
        wrapper, reason = own_mounts(cache, EMPTY_READ_ONLY), "Read-only file system"
    else:
        cache, reason = symlink_loop(tmp), "Too many levels of symbolic links"
    program = start_direct(wrapper, XDG_CACHE_HOME=str(cache))
    main = x11.window(program.pid, "main", timeout=60)
    wait_until(lambda: x11.is_viewable(main), timeout=60, what="main shown")
    assert (f"[folders] cache folder {cache / APP_ID} cannot be used: {reason}; running without a disk cache"
            in program.log())
    assert program.proc.poll() is None


def test_without_a_cache_folder_the_pages_work_and_no_other_cache_folder_is_made(start_direct, start_program,
                                                                               program_env, x11):
    tmp, _ = program_env
    cache = tmp / "cache"
    cache.mkdir()
    (cache / APP_ID).write_text("")
    # On its own first: a program that cannot start ends here, where a driver would wait for it.
    program = start_direct()
    x11.window(program.pid, "main", timeout=60)
    program.close()
    app = start_program()
    assert store_value(app, os.path.join(os.fsencode(tmp), b"data", STORE))
    app.wait_for_log(f"[folders] cache folder {cache / APP_ID} cannot be used: Not a directory; "
                     "running without a disk cache")
    # The graphics driver keeps its shader cache there, which is none of ours.
    assert [name for name in left_in(cache) if name != "mesa_shader_cache"] == [APP_ID]
