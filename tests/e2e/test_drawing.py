"""Drawing on a machine without a GPU: the web views skip hardware acceleration
(which would run on Mesa's software renderer), and the translucent overlay still
draws with its alpha channel."""
import glob

import pytest
from Xlib import X

from desktop import wait_until

NO_GPU = "no GPU found: web content is drawn without hardware acceleration"


@pytest.mark.skipif(bool(glob.glob("/dev/dri/renderD*")), reason="this machine has a GPU render node")
def test_overlay_draws_translucent_without_gpu(app, x11):
    assert app.invoke("open_copilot_window") == ("ok", None)
    win = x11.window(app.program_pid(), "copilot")
    wait_until(lambda: x11.is_viewable(win), what="overlay shown")
    _, _, width, height = x11.geometry(win)

    def alpha(x, y):
        return win.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data[3]

    # The shell's body is nearly opaque once painted; outside its rounded
    # corners the window stays see-through.
    wait_until(lambda: alpha(width // 2, height // 2) > 200, what="the overlay painted")
    assert alpha(0, 0) < 64
    assert alpha(width - 1, height - 1) < 64
    # The machine is probed once, for both windows.
    assert app.log().count(NO_GPU) == 1
