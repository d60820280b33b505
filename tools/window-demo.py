#!/usr/bin/env python3
"""The demo's window mode: opens the setup window under Wine against a small signed feed on
127.0.0.1 (its check held back a moment and its library served slowly, so each page can be seen),
on the caller's display when there is one, else on a private Xvfb; clicks through Install to Done
and writes a screenshot of each page as a PNG file, printing the paths.

    window-demo.py --build BUILD_DIR
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import x_window  # noqa: E402

TITLE = "Cài đặt TavirelPS5"
BLUE = (0, 112, 209)
CARD = (26, 28, 35)
GREEN = (108, 219, 0)


def near(colour, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    demo = os.path.join(build, "demo-window")
    shutil.rmtree(demo, ignore_errors=True)
    files, served = os.path.join(demo, "files"), os.path.join(demo, "served")
    os.makedirs(files)
    os.makedirs(os.path.join(served, "ps5"))
    shutil.copy(os.path.join(build, "tools", "demo-app", "TavirelPS5.exe"), files)
    with open(os.path.join(files, "TavirelCore.dll"), "wb") as f:
        f.write(os.urandom(3_000_000))
    with open(os.path.join(files, "strings-vi.dat"), "w", encoding="utf-8") as f:
        f.write("Xin chào TavirelPS5\n")
    faults = os.path.join(demo, "faults.json")
    with open(faults, "w") as f:
        json.dump({"/ps5/version.json": {"delay_seconds": 2, "times": 1},
                   "/ps5/TavirelCore.dll": {"bytes_per_second": 1_000_000}}, f)

    private = None
    env = dict(os.environ, TAVIREL_WINE_PREFIX="wineprefix-demo")
    if not env.get("DISPLAY"):
        private = x_window.Display()
        env["DISPLAY"] = private.name
    port_file = os.path.join(demo, "port")
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "feed-server.py"), "--root", served, "--port-file",
                               port_file, "--max-seconds", "300", "--faults", faults],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    setup = None
    try:
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            time.sleep(0.05)
        feed = f"http://127.0.0.1:{int(open(port_file).read())}/ps5"
        subprocess.run([sys.executable, os.path.join(HERE, "feed-maker.py"), files, os.path.join(served, "ps5"),
                        "--version", "1.0.0", "--base-url", feed, "--key", os.path.join(build, "feed-test-key", "private.pem"),
                        "--order", "TavirelPS5.exe"], check=True, stdout=subprocess.DEVNULL)
        root = "Z:" + os.path.join(demo, "root").replace("/", "\\")
        print(f"== TAVIREL_SETUP_ROOT={root} TavirelPS5-Setup.exe --feed {feed}  (display {env['DISPLAY']})")
        setup = subprocess.Popen([os.path.join(SOURCE, "cmake", "wine-run"), build,
                                  os.path.join(build, "TavirelPS5-Setup.exe"), "--feed", feed],
                                 env=dict(env, TAVIREL_SETUP_ROOT=root), start_new_session=True,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = x_window.wait_for_window(env, TITLE, 120, setup)
        if window is None:
            print("the window did not open")
            return 1
        x_window.move_pointer(env, window, 10, 340)

        def page(name, ready, timeout=60):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                image = x_window.screenshot(env, window)
                if ready(image):
                    path = os.path.join(demo, f"{name}.png")
                    with open(path, "wb") as f:
                        f.write(image.png())
                    print(f"{name}: {path}")
                    return image
                time.sleep(0.1)
            raise RuntimeError(f"no {name} page within {timeout} s")

        # Wine draws the caption itself; the window's inside starts below it.
        x0, y0 = x_window.client_origin(env, window)[:2]
        inside = [line for line in x_window.x_tool(env, "xwininfo", "-tree", "-id", window).splitlines() if "540x330" in line]
        if inside:
            geometry = inside[0].split(")")[-1].split()[0].split("+")
            x0, y0 = int(geometry[1]), int(geometry[2])

        def button(image):
            return image.pixel(x0 + 510, y0 + 272)

        def bar(image):
            return sum(1 for x in range(44, 496) if near(image.pixel(x0 + x, y0 + 150), BLUE)) > 20 \
                or any(near(image.pixel(x0 + 60, y0 + y), BLUE) for y in range(130, 180))

        page("checking", lambda image: near(image.pixel(x0 + 300, y0 + 200), CARD, 1) and not near(button(image), BLUE))
        page("ready", lambda image: near(button(image), BLUE))
        x_window.click(env, window, x0 + 480, y0 + 285)
        x_window.move_pointer(env, window, 10, 340)
        page("downloading", lambda image: not near(button(image), BLUE) and bar(image))
        done = page("done", lambda image: near(button(image), BLUE) and any(
            near(image.pixel(x0 + x, y0 + y), GREEN) for x in range(44, 66) for y in range(110, 150)))
        # "Đóng" is the dark button left of "Mở TavirelPS5".
        dark = [x for x in range(200, 480) if near(done.pixel(x0 + x, y0 + 272), CARD, 1)]
        x_window.click(env, window, x0 + (dark[0] + dark[-1]) // 2 if dark else x0 + 330, y0 + 285)
        try:
            code = setup.wait(timeout=20)
        except subprocess.TimeoutExpired:
            # Whatever stood at that spot, the demo ends the window itself.
            os.killpg(setup.pid, signal.SIGTERM)
            code = setup.wait(timeout=20)
        print(f"exit code: {code}")
        return 0
    finally:
        if setup and setup.poll() is None:
            os.killpg(setup.pid, signal.SIGTERM)
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=20)
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=dict(os.environ, WINEPREFIX=os.path.join(build, "wineprefix-demo")),
                       stderr=subprocess.DEVNULL)
        if private:
            private.close()


if __name__ == "__main__":
    sys.exit(main())
