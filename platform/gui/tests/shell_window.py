#!/usr/bin/env python3
"""What a person sees of the shell's window, on each GPU back end: shell_window_app.exe runs under
Wine on an Xvfb display of its own (with a Wine prefix of its own, so no other test's window,
focus or pointer gets in the way) and is looked at from the X side:
- its inside is 540 by 330 pixels, the window cannot be resized or maximised (size hints and
  Motif hints as Wine hands them to X), and its icon holds the app's pixels;
- its pixels (xwd) show what the app drew; a click with xdotool on the app's button reaches the
  app and the button turns green; the cursor turns to the pointing hand over the button and back
  to the arrow off it (read through XFixes);
- Tab focuses the button and Enter and Space activate it; the text "s" asks for a screenshot,
  whose pixels show what was drawn;
- while nothing is due the process uses no CPU (its CPU time over 3 s);
- the close command (the text "q") and the caption's close button end the run: the app is told,
  released, and the program ends with 0.

    shell_window.py --build BUILD --source SOURCE --program shell_window_app.exe
"""
import argparse
import ctypes
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from x_window import cpu_seconds, read_xwd  # noqa: E402

TITLE = "shell window test"
PREFIX = "wineprefix-shell"
BACKGROUND = (30, 60, 90)
BUTTON_IDLE = (40, 90, 200)
BUTTON_HOVERED = (70, 120, 230)
BUTTON_CLICKED = (40, 180, 80)
BUTTON_CENTRE = (270, 165)   # inside, in pixels (one pixel per point)
EMPTY_SPOT = (20, 300)
IDLE_CPU_LIMIT = 0.1         # seconds of CPU time allowed over the 3 s of idling


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


# ---- X side ------------------------------------------------------------------------------------

class XCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class XDisplay:
    """The display's current cursor image, through XFixes."""

    def __init__(self, name):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xfixes = ctypes.CDLL("libXfixes.so.3")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XCursorImage)
        self.xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        # Xvfb may name its display a moment before it takes connections.
        self.display = None
        attempts = 0
        deadline = time.monotonic() + 5
        while not self.display and time.monotonic() < deadline:
            attempts += 1
            self.display = self.x11.XOpenDisplay(name.encode())
            if not self.display:
                time.sleep(0.05)
        check(self.display, f"cannot open display {name}")
        if attempts > 1:
            print(f"display {name} took connections after {attempts} attempts")

    def cursor(self):
        image = self.xfixes.XFixesGetCursorImage(self.display)
        check(image, "no cursor image")
        c = image.contents
        shape = (c.width, c.height, c.xhot, c.yhot, tuple(c.pixels[i] & 0xFFFFFFFF for i in range(c.width * c.height)))
        self.x11.XFree(image)
        return shape

    def close(self):
        self.x11.XCloseDisplay(self.display)


def x_tool(env, *args):
    result = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=20)
    check(result.returncode == 0, f"{args[0]} failed: {result.stderr.strip()}")
    return result.stdout


def screen_pixel(env, x, y):
    dump = subprocess.run(["xwd", "-silent", "-root"], env=env, capture_output=True, timeout=20).stdout
    return read_xwd(dump)[2](x, y)


def find_window(env):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--name", TITLE], env=env, capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise Failure("the window never appeared on the X side")


def window_properties(env, window):
    """Outer size, size hints, Motif hints and the icons of the X window."""
    info = x_tool(env, "xwininfo", "-id", window)
    size = tuple(int(line.split(":")[1]) for line in info.splitlines() if line.strip().startswith(("Width:", "Height:")))
    hints = x_tool(env, "xprop", "-id", window, "WM_NORMAL_HINTS")
    minimum = maximum = None
    for line in hints.splitlines():
        if "minimum size:" in line:
            minimum = tuple(int(v) for v in line.split(":")[1].replace("by", " ").split())
        if "maximum size:" in line:
            maximum = tuple(int(v) for v in line.split(":")[1].replace("by", " ").split())
    motif = x_tool(env, "xprop", "-id", window, "-notype", "_MOTIF_WM_HINTS").split("=")[1]
    motif = [int(v, 16) for v in motif.split(",")]
    icon_values = x_tool(env, "xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON").split("=")[1]
    icon_values = [int(v) for v in icon_values.split(",")]
    icons = {}
    while len(icon_values) >= 2:
        width, height = icon_values[0], icon_values[1]
        icons[(width, height)] = icon_values[2:2 + width * height]
        icon_values = icon_values[2 + width * height:]
    pid = int(x_tool(env, "xprop", "-id", window, "_NET_WM_PID").split("=")[1])
    return size, minimum, maximum, motif, icons, pid


# ---- The app -----------------------------------------------------------------------------------

class App:
    """shell_window_app.exe on one back end, its output lines read as they come."""

    def __init__(self, args, env, backend):
        runner = [os.path.join(args.source, "cmake", "wine-run"), args.build, args.program, backend]
        self.process = subprocess.Popen(runner, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True,
                                        start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def expect(self, prefix, timeout=20, also=()):
        """The next line that starts with prefix (or one of also); the lines before it are passed over."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(left, 0.01))
            except queue.Empty:
                raise Failure(f"no '{prefix}' from the app within {timeout} s")
            if line is None:
                raise Failure(f"the app ended without '{prefix}'")
            if line.startswith((prefix,) + tuple(also)):
                return line

    def ended(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the app did not end")

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 15)
            self.process.wait(timeout=30)


def start(args, env, backend):
    app = App(args, env, backend)
    # The first run may make the Wine prefix.
    line = app.expect("ready", timeout=120, also=("not built", "cannot draw", "returned error"))
    if line.startswith(("not built", "cannot draw")):
        app.ended()
        return None, line, None
    check(line.startswith("ready"), f"the window did not open: {line}")
    x, y, width, height = (int(v) for v in line.split()[1:5])
    check((width, height) == (540, 330), f"the inside is {width}x{height} pixels, not 540x330")
    close = tuple(int(v) for v in app.expect("close-button").split()[1:3])
    return app, (x, y), close


def skipped(line):
    if line.startswith("not built"):
        return "not part of this build, skipped"
    return f"skipped, its adapters' shader compiler cannot build the painter's shaders ({line[12:]})"


def look_and_touch(args, env, xdisplay, backend):
    app, origin, _ = start(args, env, backend)
    if app is None:
        return skipped(origin)
    try:
        def at(point):
            return origin[0] + point[0], origin[1] + point[1]

        window = find_window(env)
        size, minimum, maximum, motif, icons, pid = window_properties(env, window)
        check(minimum == maximum == size, f"not fixed: size {size}, minimum {minimum}, maximum {maximum}")
        functions, decorations = motif[1], motif[2]
        check(not functions & 0x02 and not functions & 0x10, f"resizable or maximisable: functions {functions:#x}")
        check(functions & 0x08 and functions & 0x20, f"cannot be minimised or closed: functions {functions:#x}")
        check(not decorations & 0x40, f"a maximise button is drawn: decorations {decorations:#x}")
        check((32, 32) in icons, f"no 32x32 icon, only {sorted(icons)}")
        icon = icons[(32, 32)]
        for (ix, iy), argb in (((0, 0), 0xFFFF0000), ((31, 0), 0xFF00FF00), ((0, 31), 0xFF0000FF), ((31, 31), 0xFFFFFFFF)):
            check(icon[iy * 32 + ix] == argb, f"icon pixel {ix},{iy} is {icon[iy * 32 + ix]:#010x}, not {argb:#010x}")

        x_tool(env, "xdotool", "mousemove", *map(str, at(EMPTY_SPOT)))
        time.sleep(0.3)
        check(screen_pixel(env, *at(EMPTY_SPOT)) == BACKGROUND, "the background is not what the app drew")
        check(screen_pixel(env, *at(BUTTON_CENTRE)) == BUTTON_IDLE, "the button is not what the app drew")
        arrow = xdisplay.cursor()

        x_tool(env, "xdotool", "mousemove", *map(str, at(BUTTON_CENTRE)))
        app.expect("hover on")
        time.sleep(0.3)
        check(screen_pixel(env, *at(BUTTON_CENTRE)) == BUTTON_HOVERED, "the hovered button is not drawn")
        hand = xdisplay.cursor()
        check(hand != arrow, "the cursor did not change over the button")
        x_tool(env, "xdotool", "click", "1")
        check(app.expect("clicked") == "clicked 1", "the click did not reach the app")
        time.sleep(0.3)
        check(screen_pixel(env, *at(BUTTON_CENTRE)) == BUTTON_CLICKED, "the clicked button is not drawn")

        x_tool(env, "xdotool", "mousemove", *map(str, at(EMPTY_SPOT)))
        app.expect("hover off")
        time.sleep(0.3)
        check(xdisplay.cursor() == arrow, "the cursor did not turn back to the arrow")

        x_tool(env, "xdotool", "key", "Tab")
        app.expect("focused")
        x_tool(env, "xdotool", "key", "Return")
        check(app.expect("clicked") == "clicked 2", "Enter did not activate the focused button")
        x_tool(env, "xdotool", "key", "space")
        check(app.expect("clicked") == "clicked 3", "Space did not activate the focused button")

        x_tool(env, "xdotool", "type", "s")
        shot = app.expect("screenshot")
        expected = "screenshot 540 330 bg=%d,%d,%d button=%d,%d,%d" % (BACKGROUND + BUTTON_CLICKED)
        check(shot == expected, f"the screenshot shows '{shot}', not '{expected}'")

        time.sleep(0.5)  # the frames that answered the last input
        before = cpu_seconds(pid)
        time.sleep(3)
        idle = cpu_seconds(pid) - before
        check(idle <= IDLE_CPU_LIMIT, f"the idle window used {idle:.2f} s of CPU in 3 s")

        x_tool(env, "xdotool", "type", "q")
        app.expect("exit")
        app.expect("released")
        check(app.expect("returned") == "returned ok", "run_native did not return success")
        check(app.ended() == 0, "the program did not end with 0")
        return f"looks and answers as it should; {idle:.2f} s of CPU in 3 s of idling"
    finally:
        app.stop()


def close_button(args, env, backend):
    app, why, close = start(args, env, backend)
    if app is None:
        return skipped(why)
    try:
        x_tool(env, "xdotool", "mousemove", *map(str, close))
        time.sleep(0.2)
        x_tool(env, "xdotool", "click", "1")
        app.expect("exit")
        app.expect("released")
        check(app.expect("returned") == "returned ok", "run_native did not return success")
        check(app.ended() == 0, "the program did not end with 0")
        return "the close button ends the run"
    finally:
        app.stop()


class OwnDisplay:
    """An Xvfb display and the shell tests' Wine prefix for the time of a with-block; yields the
    environment for wine-run. The prefix's Wine processes end with the display."""

    def __init__(self, build):
        self.build = build

    def __enter__(self):
        read, write = os.pipe()
        self.log = tempfile.TemporaryFile()
        self.display = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(write)
        name = os.read(read, 64).decode().strip()
        os.close(read)
        self.env = dict(os.environ)
        self.env["DISPLAY"] = ":" + name
        self.env["TAVIREL_WINE_PREFIX"] = PREFIX
        return self.env

    def state(self):
        self.log.seek(0)
        state = "running" if self.display.poll() is None else f"ended with {self.display.returncode}"
        return f"Xvfb {state}: {self.log.read().decode(errors='replace')}"

    def __exit__(self, *exception):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"],
                       env={**self.env, "WINEPREFIX": os.path.join(self.build, PREFIX)}, stderr=subprocess.DEVNULL)
        self.display.terminate()
        self.display.wait()
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--backends", default="dx12,gl")
    args = parser.parse_args()

    ok = True
    own = OwnDisplay(args.build)
    with own as env:
        try:
            xdisplay = XDisplay(env["DISPLAY"])
        except Failure as failure:
            print(f"{failure}; {own.state()}")
            sys.exit(1)
        try:
            for backend in args.backends.split(","):
                for name, run in (("look and touch", lambda: look_and_touch(args, env, xdisplay, backend)),
                                  ("close button", lambda: close_button(args, env, backend))):
                    try:
                        print(f"{backend}, {name}: {run()}")
                    except Failure as failure:
                        print(f"{backend}, {name}: FAILED: {failure}")
                        ok = False
        finally:
            xdisplay.close()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
