"""The drag region: a press on its own surface moves the window; a press on
anything it holds (which the front end marks app-region: no-drag) never does."""
import subprocess
import time

BAR = """
const bar = document.createElement('header');
bar.className = 'qv-topbar';
bar.setAttribute('data-qv-drag-region', '');
bar.style.cssText = 'position:fixed;top:0;left:0;right:0;height:80px;z-index:99999';
bar.innerHTML = '<div id="menu" style="padding:24px;width:120px;background:#c33">' +
                '<span id="item">English</span></div>';
document.body.appendChild(bar);
const r = (el) => { const b = el.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; };
return {menu: r(document.getElementById('menu')), bar: r(bar)};
"""


def press_and_move(x, y, dx):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1", "sleep", "0.3",
                    "mousemove", str(x + dx // 2), str(y), "sleep", "0.2",
                    "mousemove", str(x + dx), str(y), "sleep", "0.3", "mouseup", "1"], check=True)
    time.sleep(0.5)


def test_only_the_regions_own_surface_drags_the_window(app, x11):
    win = x11.window(app.pid, "main")
    rects = app.driver.execute_script(BAR)
    x0, y0, _, _ = x11.geometry(win)
    mx, my, mw, _ = rects["menu"]
    # On the menu's padding, and on its text: the window stays.
    for px, py in ((mx + 6, my + 6), (mx + 30, my + 30)):
        press_and_move(int(x0 + px), int(y0 + py), 100)
        assert x11.geometry(win)[:2] == (x0, y0)
    # On the bar itself, beside the menu: the window follows the pointer.
    press_and_move(int(x0 + mx + mw + 100), int(y0 + 10), 100)
    app.wait_for(lambda: x11.geometry(win)[0] >= x0 + 90, what="the window to move")
