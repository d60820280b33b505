#!/usr/bin/env python3
"""Benchmark (figures, not pass/fail) of the setup window under Wine, on an Xvfb display and a
Wine prefix of its own:
- the time from the process start to the first painted frame (the page's fill seen on the X
  side), on GL and on Direct3D 12 where that can draw;
- the page's cost per frame: the CPU time of the window process while Checking, where it
  repaints every 100 ms, divided by the repaints;
- the peak memory of the window process during an install of a feed of about 1 GiB, next to the
  quiet install's;
- the exe's size.

    window_bench.py [--build BUILD_DIR] [--mib 1024] [--files 8]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(SOURCE, "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.join(TOOLS, "test-support"))
import x_window  # noqa: E402
from test_support import bench_arguments  # noqa: E402

RUNNER = os.path.join(SOURCE, "cmake", "wine-run")
PREFIX = "wineprefix-bench"
TITLE = "Cài đặt TavirelPS5"
PAGE = (21, 23, 30)
BLUE = (0, 112, 209)
GREEN = (108, 219, 0)


def inside_origin(env, window):
    for line in x_window.x_tool(env, "xwininfo", "-tree", "-id", window).splitlines():
        if "540x330" in line:
            geometry = line.split(")")[-1].split()[0].split("+")
            return int(geometry[1]), int(geometry[2])
    return 0, 0


def near(colour, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class Run:
    def __init__(self, build, env, root, feed):
        self.env = dict(env, TAVIREL_SETUP_ROOT="Z:" + root.replace("/", "\\"))
        self.started = time.monotonic()
        self.process = subprocess.Popen([RUNNER, build, os.path.join(build, "TavirelPS5-Setup.exe"), "--feed", feed],
                                        env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)

    def first_frame(self):
        """Seconds from the start to the first frame that shows the page, or None."""
        window = x_window.wait_for_window(self.env, TITLE, 120, self.process)
        if window is None:
            return None
        self.window = window
        self.origin = inside_origin(self.env, window)
        while time.monotonic() - self.started < 120:
            try:
                image = x_window.screenshot(self.env, window)
            except RuntimeError:
                continue
            if near(image.pixel(self.origin[0] + 6, self.origin[1] + 320), PAGE, 0):
                return time.monotonic() - self.started
        return None

    def pixel(self, x, y):
        return x_window.screenshot(self.env, self.window).pixel(self.origin[0] + x, self.origin[1] + y)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 15)
            self.process.wait(timeout=30)


def main():
    args = bench_arguments(SOURCE)
    build = os.path.abspath(args.build)
    key = os.path.join(build, "feed-test-key", "private.pem")
    display = x_window.Display()
    env = dict(os.environ, DISPLAY=display.name, TAVIREL_WINE_PREFIX=PREFIX)
    gl_env = dict(env, VK_ICD_FILENAMES="/nonexistent.json")
    work = tempfile.mkdtemp(prefix="tavirel-window-bench-", dir=build)
    server = None

    def end_wine():
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=dict(os.environ, WINEPREFIX=os.path.join(build, PREFIX)),
                       stderr=subprocess.DEVNULL)

    try:
        source, served = os.path.join(work, "files"), os.path.join(work, "served")
        os.makedirs(source)
        per_file = args.mib * 1024 * 1024 // args.files
        for i in range(args.files):
            with open(os.path.join(source, f"data{i}.bin"), "wb") as f:
                for _ in range(per_file // (1 << 20)):
                    f.write(os.urandom(1 << 20))
        faults = os.path.join(work, "faults.json")
        with open(faults, "w") as f:
            json.dump({}, f)
        port_file = os.path.join(work, "port")
        server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "feed-server.py"), "--root", served, "--port-file",
                                   port_file, "--max-seconds", "1800", "--faults", faults],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.makedirs(served, exist_ok=True)
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            time.sleep(0.05)
        feed = f"http://127.0.0.1:{open(port_file).read().strip()}/ps5"
        subprocess.run([sys.executable, os.path.join(TOOLS, "feed-maker.py"), source, os.path.join(served, "ps5"),
                        "--version", "1.0.0", "--base-url", feed, "--key", key], check=True, stdout=subprocess.DEVNULL)
        # Warm the prefix so its making is not counted.
        subprocess.run([RUNNER, build, "cmd", "/c", "exit", "0"], env=env, capture_output=True)

        # The first frame, three times on GL, once on Direct3D 12 alone.
        with open(faults, "w") as f:
            json.dump({"/ps5/version.json": {"delay_seconds": 6}}, f)
        for label, run_env in (("GL", gl_env), ("GL", gl_env), ("GL", gl_env),
                               ("Direct3D 12", dict(env, MESA_GL_VERSION_OVERRIDE="2.1"))):
            run = Run(build, run_env, os.path.join(work, "root-first"), feed)
            seconds = run.first_frame()
            if seconds is None:
                print(f"first frame, {label}: no window (this back end cannot draw here); "
                      f"the process ended after {time.monotonic() - run.started:.2f} s")
            else:
                print(f"first frame, {label}: {seconds * 1000:.0f} ms from the process start (Wine's start included)")
                if label == "GL" and not hasattr(main, "checked"):
                    main.checked = True
                    # Checking repaints every 100 ms (the spinner): CPU per repaint.
                    pid = x_window.window_pid(run.env, run.window)
                    before, start = x_window.cpu_seconds(pid), time.monotonic()
                    time.sleep(3)
                    cpu, wall = x_window.cpu_seconds(pid) - before, time.monotonic() - start
                    print(f"page frame while Checking: {cpu / (wall / 0.1) * 1000:.1f} ms of CPU per 100 ms repaint "
                          f"({cpu:.2f} s of CPU in {wall:.1f} s; the process's other threads included)")
            run.stop()
            end_wine()

        # A whole install through the window, its peak memory sampled on the way.
        with open(faults, "w") as f:
            json.dump({}, f)
        run = Run(build, gl_env, os.path.join(work, "root-window"), feed)
        if run.first_frame() is None:
            print("window install: the window did not open")
        else:
            pid = x_window.window_pid(run.env, run.window)
            while not near(run.pixel(505, 272), BLUE):
                time.sleep(0.1)
            x_window.click(run.env, run.window, run.origin[0] + 480, run.origin[1] + 285)
            clicked, peak = time.monotonic(), 0
            while time.monotonic() - clicked < 1200:
                peak = max(peak, x_window.peak_memory_kib(pid))
                if any(near(run.pixel(x, y), GREEN) for x in range(44, 66, 2) for y in range(116, 140, 2)):
                    break
                time.sleep(0.2)
            peak = max(peak, x_window.peak_memory_kib(pid))
            print(f"window install of {args.mib} MiB: {time.monotonic() - clicked:.1f} s from the click to Done, "
                  f"peak memory of the window process {peak / 1024:.0f} MiB")
        run.stop()
        end_wine()

        root = os.path.join(work, "root-quiet")
        child = subprocess.Popen([RUNNER, build, os.path.join(build, "TavirelPS5-Setup.exe"), "--quiet", "--feed", feed],
                                 env=dict(gl_env, TAVIREL_SETUP_ROOT="Z:" + root.replace("/", "\\")),
                                 stdout=subprocess.DEVNULL)
        started = time.monotonic()
        _, status, usage = os.wait4(child.pid, 0)
        print(f"quiet install of {args.mib} MiB: {time.monotonic() - started:.1f} s, exit code "
              f"{os.waitstatus_to_exitcode(status)}, peak memory {usage.ru_maxrss / 1024:.0f} MiB")
        size = os.path.getsize(os.path.join(build, "TavirelPS5-Setup.exe"))
        print(f"TavirelPS5-Setup.exe: {size} bytes ({size / (1 << 20):.2f} MiB)")
    finally:
        if server:
            server.terminate()
            server.wait(timeout=20)
        end_wine()
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
