"""One program per session: a second launch brings the running program's main
window forward and ends with exit code 0."""
import subprocess

from conftest import PROGRAM, work_folder
from desktop import wait_until


def test_second_launch_shows_the_running_main_and_exits_0(app, program_env, x11):
    tmp, env = program_env
    pid = app.program_pid()
    main = x11.window(pid, "main")
    x11.send_close(main)
    wait_until(lambda: not x11.is_viewable(main), what="main hidden")
    other = x11.other_focused_window()

    second = subprocess.Popen([str(PROGRAM)], env=env, stderr=subprocess.PIPE, text=True,
                              cwd=work_folder(tmp))
    try:
        _, err = second.communicate(timeout=60)
    finally:
        second.kill()
    assert second.returncode == 0, err
    assert "[instance] Quorvel is already running; it shows its main window" in err
    assert x11.windows(second.pid) == {}

    wait_until(lambda: x11.is_viewable(main), what="main shown again")
    wait_until(lambda: x11.has_focus(main), what="main focused")
    assert not x11.has_focus(other)
    # The running program goes on as before, its page intact.
    assert app.invoke("plugin:app|version") == ("ok", "1.3.0")


def test_a_program_under_automation_runs_beside_the_running_one(start_program, x11):
    first = start_program()
    second = start_program()
    assert first.program_pid() != second.program_pid()
    assert "another instance owns com.quorvel.desktop; running beside it under automation" in second.log()
    for p in (first, second):
        assert p.invoke("plugin:app|version") == ("ok", "1.3.0")
