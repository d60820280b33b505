#!/usr/bin/env python3
"""The setup window end to end, as a person sees and uses it: TavirelPS5-Setup.exe in test mode
under Wine against a signed feed on 127.0.0.1, looked at through xwd screenshots and used through
xdotool clicks, on an Xvfb display and a Wine prefix of its own (no other test's window, focus or
pointer gets in the way).

The window paints through GL in these cases (VK_ICD_FILENAMES=/nonexistent.json takes Direct3D 12
away); the back-end case opens it on Direct3D 12 alone where that can draw, and says so plainly
where it cannot.

    window_end_to_end.py --build BUILD_DIR --setup SETUP_EXE --demo-app TAVIRELPS5_EXE --key PRIVATE_KEY_PEM
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(SOURCE, "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.join(TOOLS, "test-support"))
import x_window  # noqa: E402
from test_support import read_text, windows_path  # noqa: E402

RUNNER = os.path.join(SOURCE, "cmake", "wine-run")
PREFIX = "wineprefix-window"
TITLE = "Cài đặt TavirelPS5"
REGISTRY_KEY = r"HKCU\Software\TavirelSetupTrial\TavirelPS5"
ARGS = None
DISPLAY = None

# What the page is painted with (bytes).
PAGE = (21, 23, 30)
CARD = (26, 28, 35)
BORDER = (53, 55, 61)
BLUE = (0, 112, 209)
LIGHT_BLUE = (26, 134, 232)
TRACK = (17, 18, 24)
GREEN = (108, 219, 0)
RED = (255, 107, 107)
# Inside the window, in pixels (one per point): the panel's inner area and the button strip.
INNER_RIGHT, INNER_BOTTOM = 514, 304
BUTTON_ROW = INNER_BOTTOM - 32     # inside every button, above its text
AWAY = (6, 320)                    # a spot of plain page far from every control
IDLE_CPU_LIMIT = 0.1               # seconds of CPU time allowed over 3 s of idling


def near(colour, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def wine_env(extra=None):
    env = dict(os.environ, DISPLAY=DISPLAY, TAVIREL_WINE_PREFIX=PREFIX, VK_ICD_FILENAMES="/nonexistent.json")
    env.pop("TAVIREL_GPU_BACKENDS", None)
    env.update(extra or {})
    return {k: v for k, v in env.items() if v is not None}


def end_prefix_processes():
    # -k only asks; a program started while that wineserver is still ending dies with it, so wait
    # (-w) until it is gone.
    env = dict(os.environ, WINEPREFIX=os.path.join(ARGS.build, PREFIX))
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=env, stderr=subprocess.DEVNULL, timeout=60)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Feed:
    """A signed feed served by tools/feed-server.py, with a fault script the test may change."""

    def __init__(self, workdir, port=0, files=None):
        self.workdir = workdir
        self.root = os.path.join(workdir, "served")
        self.faults = os.path.join(workdir, "faults.json")
        self.port = port or free_port()
        self.url = f"http://127.0.0.1:{self.port}/ps5"
        self.server = None
        os.makedirs(os.path.join(self.root, "ps5"), exist_ok=True)
        self.set_faults({})
        if files:
            self.publish(files)

    def publish(self, files):
        source = os.path.join(self.workdir, "files")
        shutil.rmtree(source, ignore_errors=True)
        os.makedirs(source)
        for name, data in files.items():
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)
        subprocess.run([sys.executable, os.path.join(TOOLS, "feed-maker.py"), source, os.path.join(self.root, "ps5"),
                        "--version", "1.2.3", "--base-url", self.url, "--key", ARGS.key, "--order", "TavirelPS5.exe"],
                       check=True, stdout=subprocess.DEVNULL)

    def set_faults(self, faults):
        with open(self.faults, "w") as f:
            json.dump(faults, f)

    def start(self):
        port_file = os.path.join(self.workdir, "port")
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(TOOLS, "feed-server.py"), "--root", self.root, "--port-file", port_file,
             "--port", str(self.port), "--max-seconds", "600", "--faults", self.faults],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not read_text(port_file):
            if time.monotonic() > deadline or self.server.poll() is not None:
                raise RuntimeError("the feed server did not start")
            time.sleep(0.05)
        return self

    def stop(self):
        if self.server and self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            self.server.wait(timeout=20)


class Window:
    """One run of the setup with its window: screenshots in the window's own coordinates, clicks."""

    def __init__(self, root, feed_url, extra_env=None):
        env = wine_env(dict(extra_env or {}, TAVIREL_SETUP_ROOT=windows_path(root)))
        self.env = env
        self.process = subprocess.Popen([RUNNER, ARGS.build, ARGS.setup, "--feed", feed_url], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.id = None

    def open(self, timeout=120):
        """Waits for the window; False when the process ended without one."""
        self.id = x_window.wait_for_window(self.env, TITLE, timeout, self.process)
        if self.id is None:
            return False
        info = x_window.x_tool(self.env, "xwininfo", "-tree", "-id", self.id)
        # Wine draws the caption and border itself; the inside is the child window.
        self.inside = None
        for line in info.splitlines():
            if "child" in line or "x" not in line or "+" not in line:
                continue
            geometry = line.split(")")[-1].split()[0]
            size, x, y = geometry.split("+")[:3]
            width, height = (int(v) for v in size.split("x"))
            self.inside = (int(x), int(y), width, height)
        if self.inside is None:
            raise AssertionError("the window has no inside child window")
        self.pid = x_window.window_pid(self.env, self.id)
        return True

    def shot(self):
        image = x_window.screenshot(self.env, self.id)
        x0, y0 = self.inside[:2]
        return lambda x, y: image.pixel(x0 + x, y0 + y)

    def click(self, x, y, closes=False):
        x_window.click(self.env, self.id, self.inside[0] + x, self.inside[1] + y)
        if not closes:
            self.away()

    def away(self):
        x_window.move_pointer(self.env, self.id, self.inside[0] + AWAY[0], self.inside[1] + AWAY[1])

    def wait_for(self, what, condition, timeout=60):
        """The first screenshot for which condition holds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pixel = self.shot()
            if condition(pixel):
                return pixel
            if self.process.poll() is not None:
                raise AssertionError(f"the setup ended (code {self.process.returncode}) before {what}")
            time.sleep(0.1)
        raise AssertionError(f"no {what} within {timeout} s")

    def idle_cpu(self):
        time.sleep(0.5)  # the frames that answered the last input or report
        before = x_window.cpu_seconds(self.pid)
        time.sleep(3)
        return x_window.cpu_seconds(self.pid) - before

    def ended(self, timeout=30):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=30)
        end_prefix_processes()


# ---- What the page shows, read from its pixels ---------------------------------------------------

def run_of(pixel, y, colour, x_from, x_to, tolerance=3):
    """(first, last) x in [x_from, x_to) on row y whose pixel is near colour, or None."""
    xs = [x for x in range(x_from, x_to) if near(pixel(x, y), colour, tolerance)]
    return (xs[0], xs[-1]) if xs else None


def primary_button(pixel):
    """The rightmost (primary) button's span on its row, or None."""
    span = run_of(pixel, BUTTON_ROW, BLUE, 300, INNER_RIGHT + 1)
    if span and span[1] >= INNER_RIGHT - 3:
        return span
    return None


def secondary_button(pixel, primary):
    """The dark button left of the primary one: its span between its border strokes, or None."""
    row = [pixel(x, BUTTON_ROW) for x in range(0, primary[0])]
    dark = [x for x, c in enumerate(row) if near(c, CARD, 1)]
    if not dark:
        return None
    right = dark[-1]
    left = right
    while left > 0 and not near(row[left - 1], PAGE, 1):
        left -= 1
    return left, right


def card_box(pixel):
    """(left, top, right, bottom) of the card's fill, from its left inner column and middle row."""
    ys = [y for y in range(60, INNER_BOTTOM) if near(pixel(40, y), CARD, 1)]
    xs = [x for x in range(0, 540) if near(pixel(x, ys[len(ys) // 2]), CARD, 1)] if ys else []
    if not ys or not xs:
        return None
    return xs[0], ys[0], xs[-1], ys[-1]


def count_near(pixel, box, colour, tolerance=3):
    left, top, right, bottom = box
    return sum(1 for y in range(top, bottom + 1) for x in range(left, right + 1) if near(pixel(x, y), colour, tolerance))


def is_ready_new(pixel):
    return primary_button(pixel) is not None and secondary_button(pixel, primary_button(pixel)) is None \
        and card_box(pixel) is not None and count_near(pixel, card_box(pixel), RED, 10) == 0 \
        and checkbox(pixel) is not None


def checkbox(pixel):
    """The checkbox's square: the commonest non-card colour left in the card's rows of controls."""
    box = card_box(pixel)
    if box is None:
        return None
    counts = {}
    for y in range(box[1] + 40, box[3] - 10):
        for x in range(box[0] + 14, box[0] + 34):
            c = pixel(x, y)
            if not near(c, CARD, 4) and max(c) < 140:
                counts[c] = counts.get(c, 0) + 1
    if not counts:
        return None
    colour, number = max(counts.items(), key=lambda item: item[1])
    if number < 40:
        return None
    points = [(x, y) for y in range(box[1] + 40, box[3] - 10) for x in range(box[0] + 14, box[0] + 34)
              if pixel(x, y) == colour]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def bright_pixels(pixel, box):
    left, top, right, bottom = box
    return sum(1 for y in range(top, bottom + 1) for x in range(left, right + 1) if min(pixel(x, y)) > 150)


def progress_bar(pixel):
    """(row, filled width in pixels) of the progress bar, or None without a track."""
    box = card_box(pixel)
    if box is None:
        return None
    column = box[0] + 30
    rows = [y for y in range(box[1], box[3]) if near(pixel(column, y), TRACK, 2) or near(pixel(column, y), BLUE, 2)]
    if not rows:
        return None
    y = rows[len(rows) // 2]
    filled = sum(1 for x in range(box[0], box[2]) if near(pixel(x, y), BLUE, 3))
    return y, filled


def grey_text_right_end(pixel, box):
    """The rightmost grey (white over the card) text pixel inside the card, below its first line."""
    end = 0
    for y in range(box[1] + 40, box[3] - 17):
        for x in range(box[2] - 18, box[0] + 18, -1):
            c = pixel(x, y)
            if not near(c, CARD, 6) and max(c) - min(c) <= 12:
                end = max(end, x)
                break
    return end


class WindowEndToEnd(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tavirel-window-")
        self.root = os.path.join(self.workdir, "root")
        self.feeds, self.windows = [], []
        end_prefix_processes()
        subprocess.run([RUNNER, ARGS.build, "reg", "delete", REGISTRY_KEY, "/f"], env=wine_env(),
                       capture_output=True)
        with open(ARGS.demo_app, "rb") as f:
            self.files = {"TavirelPS5.exe": f.read(), "core.dll": os.urandom(4 * 1024 * 1024 + 5)}

    def tearDown(self):
        for window in self.windows:
            window.stop()
        for feed in self.feeds:
            feed.stop()
        end_prefix_processes()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def feed(self, folder="feed", port=0, start=True):
        feed = Feed(os.path.join(self.workdir, folder), port=port, files=self.files)
        self.feeds.append(feed)
        return feed.start() if start else feed

    def window(self, feed_url, root=None, extra_env=None):
        window = Window(root or self.root, feed_url, extra_env)
        self.windows.append(window)
        self.assertTrue(window.open(), "the window did not open")
        window.away()
        return window

    def install(self, window, clear_checkbox):
        pixel = window.wait_for("Ready", is_ready_new)
        if clear_checkbox:
            box = checkbox(pixel)
            self.assertGreater(bright_pixels(pixel, box), 5, "the Desktop checkbox does not start ticked")
            window.click((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
            pixel = window.wait_for("the checkbox cleared", lambda p: bright_pixels(p, box) == 0, timeout=10)
        primary = primary_button(pixel)
        window.click((primary[0] + primary[1]) // 2, BUTTON_ROW + 12)

    def wait_for_done(self, window):
        def done(pixel):
            box = card_box(pixel)
            primary = primary_button(pixel)
            return box and primary and secondary_button(pixel, primary) and count_near(
                pixel, (box[0] + 18, box[1] + 18, box[0] + 40, box[1] + 40), GREEN) > 50
        return window.wait_for("Done", done, timeout=120)

    def test_a_fresh_install_with_the_checkbox_cleared(self):
        feed = self.feed()
        # The check waits a moment and the library comes at 1 MiB/s, so Checking and the
        # download can be watched.
        feed.set_faults({"/ps5/version.json": {"delay_seconds": 3, "times": 1},
                         "/ps5/core.dll": {"bytes_per_second": 1024 * 1024}})
        window = self.window(feed.url)

        # The window: 540 by 330 inside, fixed, no maximise button, its title and its icon.
        self.assertEqual(window.inside[2:], (540, 330))
        hints = x_window.x_tool(window.env, "xprop", "-id", window.id, "WM_NORMAL_HINTS")
        sizes = [line.split(":")[1].strip() for line in hints.splitlines() if "minimum size" in line or "maximum size" in line]
        self.assertEqual(len(sizes), 2, hints)
        self.assertEqual(sizes[0], sizes[1], "the window can be resized")
        motif = x_window.x_tool(window.env, "xprop", "-id", window.id, "-notype", "_MOTIF_WM_HINTS").split("=")[1]
        functions, decorations = [int(v, 16) for v in motif.split(",")][1:3]
        self.assertFalse(functions & 0x10 or decorations & 0x40, "the window can be maximised")
        self.assertTrue(functions & 0x08, "the window cannot be minimised")
        name = x_window.x_tool(window.env, "xprop", "-id", window.id, "_NET_WM_NAME")
        self.assertIn(f'"{TITLE}"', name)
        self.check_icon(window)

        # Checking: the page, the card with its stroke, no buttons, and the spinner turning.
        pixel = window.wait_for("Checking", lambda p: card_box(p) is not None, timeout=20)
        self.assertTrue(near(pixel(*AWAY), PAGE, 0), f"the page is {pixel(*AWAY)}")
        box = card_box(pixel)
        # Its stroke takes the outermost pixels of the inner area: x 26 up to 514.
        self.assertEqual((box[0] - 1, box[2] + 2), (26, 514), f"the card is at {box}")
        stroke = [pixel(x, (box[1] + box[3]) // 2) for x in range(box[0] - 3, box[0])]
        self.assertTrue(any(near(c, BORDER, 8) for c in stroke), f"no card stroke: {stroke}")
        self.assertIsNone(primary_button(pixel), "a button while checking")
        spinner = (box[0] + 18, box[1] + 18, box[0] + 40, box[1] + 40)
        looks = set()
        for _ in range(8):
            shot = window.shot()
            looks.add(tuple(shot(x, y) for y in range(spinner[1], spinner[3]) for x in range(spinner[0], spinner[2])))
            time.sleep(0.1)
        self.assertGreaterEqual(len(looks), 4, "the spinner does not turn while checking")

        # Ready: the blue primary button alone, in the bottom-right corner; then nothing to do.
        pixel = window.wait_for("Ready", is_ready_new)
        primary = primary_button(pixel)
        # It ends at x 514 and y 304: its last pixels are blue, the next ones page.
        self.assertTrue(near(pixel(INNER_RIGHT - 1, INNER_BOTTOM - 19), BLUE), "the button does not reach x 514")
        self.assertTrue(near(pixel(INNER_RIGHT, INNER_BOTTOM - 19), PAGE, 0), "the button goes past x 514")
        self.assertTrue(near(pixel(primary[1] - 20, INNER_BOTTOM - 1), BLUE), "the button does not reach y 304")
        self.assertTrue(near(pixel(primary[1] - 20, INNER_BOTTOM), PAGE, 0), "the button goes past y 304")
        self.assertTrue(near(pixel(primary[1] - 20, INNER_BOTTOM - 39), PAGE, 0), "the button is higher than 38")
        self.assertTrue(near(pixel(primary[1] - 20, INNER_BOTTOM - 38), BLUE), "the button is lower than 38")
        cpu = window.idle_cpu()
        self.assertLessEqual(cpu, IDLE_CPU_LIMIT, f"Ready used {cpu:.2f} s of CPU in 3 s")
        # Under the pointer the button turns light blue.
        x_window.move_pointer(window.env, window.id, window.inside[0] + primary[0] + 6, window.inside[1] + BUTTON_ROW)
        window.wait_for("the hovered button", lambda p: near(p(primary[1] - 4, BUTTON_ROW), LIGHT_BLUE), timeout=10)
        window.away()
        self.install(window, clear_checkbox=True)

        # Downloading: the blue part of the bar grows, and the page changes with the reports.
        first = window.wait_for("Downloading", lambda p: progress_bar(p) is not None and primary_button(p) is None)
        widths = []
        for _ in range(15):
            widths.append(progress_bar(window.shot())[1] if progress_bar(window.shot()) else None)
            time.sleep(0.1)
        seen = [w for w in widths if w is not None]
        self.assertTrue(seen and seen[-1] > seen[0], f"the bar did not grow: {widths}")
        self.assertGreaterEqual(len(set(seen)), 4, f"the page changed too seldom while downloading: {widths}")
        del first

        # Done: the green icon, the two buttons; nothing to do; the Desktop shortcut left out.
        pixel = self.wait_for_done(window)
        box = card_box(pixel)
        self.__class__.done_open_width = primary_button(pixel)[1] - primary_button(pixel)[0]
        self.__class__.without_desktop_end = grey_text_right_end(pixel, box)
        cpu = window.idle_cpu()
        self.assertLessEqual(cpu, IDLE_CPU_LIMIT, f"Done used {cpu:.2f} s of CPU in 3 s")
        self.assertTrue(os.path.exists(os.path.join(self.root, "start", "TavirelPS5.lnk")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "desktop", "TavirelPS5.lnk")))

        # "Đóng" ends the program with 0.
        secondary = secondary_button(pixel, primary_button(pixel))
        self.assertLess(secondary[1] - secondary[0], self.done_open_width, "Đóng is not narrower than Mở TavirelPS5")
        window.click((secondary[0] + secondary[1]) // 2, BUTTON_ROW + 12, closes=True)
        self.assertEqual(window.ended(), 0)

        # With the checkbox kept, the Done line names the Desktop as well: a longer line.
        other_root = os.path.join(self.workdir, "root-desktop")
        window = self.window(feed.url, root=other_root)
        feed.set_faults({})
        self.install(window, clear_checkbox=False)
        pixel = self.wait_for_done(window)
        with_desktop_end = grey_text_right_end(pixel, card_box(pixel))
        self.assertGreater(with_desktop_end - self.without_desktop_end, 60,
                           "the Done line is not shorter without the Desktop shortcut ('trong Start')")
        self.assertTrue(os.path.exists(os.path.join(other_root, "desktop", "TavirelPS5.lnk")))

        # An installed root: "Cài lại" rightmost, "Mở TavirelPS5" left of it, which starts the
        # app and closes the window.
        window.stop()
        window = self.window(feed.url)

        def reinstall(p):
            primary = primary_button(p)
            return primary and secondary_button(p, primary) and checkbox(p) is not None
        pixel = window.wait_for("Ready for an installed root", reinstall)
        primary = primary_button(pixel)
        secondary = secondary_button(pixel, primary)
        self.assertLess(primary[1] - primary[0], secondary[1] - secondary[0], "Cài lại is not the narrower button")
        self.assertLessEqual(abs((secondary[1] - secondary[0]) - self.done_open_width), 1,
                             "the left button is not as wide as Mở TavirelPS5")
        window.click((secondary[0] + secondary[1]) // 2, BUTTON_ROW + 12, closes=True)
        self.assertEqual(window.ended(), 0)
        self.assertIsNotNone(x_window.wait_for_window(window.env, "TavirelPS5", timeout=30), "the app did not start")

    def check_icon(self, window):
        """The window's icon holds the logo: its opaque pixels' mean colour is the logo's."""
        values = x_window.x_tool(window.env, "xprop", "-id", window.id, "-notype", "32c", "_NET_WM_ICON")
        values = [int(v) for v in values.split("=")[1].split(",")]
        icons = {}
        while len(values) >= 2:
            width, height = values[0], values[1]
            icons[(width, height)] = values[2:2 + width * height]
            values = values[2 + width * height:]
        self.assertTrue(icons, "no icon")
        biggest = max(icons, key=lambda size: size[0])
        icon = [((v >> 16) & 255, (v >> 8) & 255, v & 255) for v in icons[biggest] if (v >> 24) & 255 == 255]
        with open(os.path.join(SOURCE, "assets", "logo.png"), "rb") as f:
            _, _, rows = x_window.read_png_rgba(f.read())
        logo = [p[:3] for row in rows for p in row if p[3] == 255]
        self.assertGreater(len(icon), len(icons[biggest]) // 4, "the icon is mostly transparent")
        for channel in range(3):
            mean_icon = sum(p[channel] for p in icon) / len(icon)
            mean_logo = sum(p[channel] for p in logo) / len(logo)
            self.assertLess(abs(mean_icon - mean_logo), 20, f"the icon's colours are not the logo's ({biggest})")

    def test_b_an_unreachable_feed_fails_and_retry_reaches_ready(self):
        feed = self.feed(start=False)
        window = self.window(feed.url)
        pixel = window.wait_for("Failed", lambda p: card_box(p) is not None and count_near(p, card_box(p), RED, 10) > 20)
        primary = primary_button(pixel)
        self.assertIsNotNone(primary, "no Thử lại button")
        self.assertIsNone(secondary_button(pixel, primary))
        cpu = window.idle_cpu()
        self.assertLessEqual(cpu, IDLE_CPU_LIMIT, f"Failed used {cpu:.2f} s of CPU in 3 s")
        feed.start()
        window.click((primary[0] + primary[1]) // 2, BUTTON_ROW + 12)
        window.wait_for("Ready after Thử lại", is_ready_new)

    def test_c_back_ends(self):
        feed = self.feed()
        # The GPU layer's own setting asking for Vulkan only does not keep the window from GL.
        window = self.window(feed.url, extra_env={"TAVIREL_GPU_BACKENDS": "vulkan"})
        window.wait_for("Ready on GL with Vulkan asked for", is_ready_new)
        window.stop()

        # Neither back end can draw: no window, and the program ends with 0.
        neither = Window(self.root, feed.url, {"MESA_GL_VERSION_OVERRIDE": "2.1"})
        self.windows.append(neither)
        self.assertFalse(neither.open(timeout=90), "a window opened with neither back end")
        self.assertEqual(neither.ended(), 0)

        # Direct3D 12 alone (GL taken away).
        d3d12 = Window(self.root, feed.url, {"MESA_GL_VERSION_OVERRIDE": "2.1", "VK_ICD_FILENAMES": None})
        self.windows.append(d3d12)
        if d3d12.open(timeout=90):
            d3d12.away()
            d3d12.wait_for("Ready on Direct3D 12", is_ready_new)
            print("Direct3D 12: the window opens and shows Ready", file=sys.stderr)
        else:
            self.assertEqual(d3d12.ended(), 0)
            print("Direct3D 12 CANNOT DRAW HERE: with GL taken away the setup opened no window "
                  f"(ended with {d3d12.process.returncode}); only GL was checked", file=sys.stderr)


def main():
    global ARGS, DISPLAY
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--demo-app", required=True)
    parser.add_argument("--key", required=True)
    ARGS, rest = parser.parse_known_args()
    display = x_window.Display()
    DISPLAY = display.name
    try:
        program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    finally:
        end_prefix_processes()
        display.close()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
