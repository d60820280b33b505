#!/usr/bin/env python3
"""What a person sees: present_window.exe shows four coloured quadrants through each back end of
the build, and the window's pixels are read off the X screen with xwd and checked one quadrant
at a time (which also proves that presenting puts the texture's top row at the top).

    window_pixels.py --build BUILD --program present_window.exe --backends dx12,gl
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from x_window import Display, read_xwd, test_display  # noqa: E402


def check_backend(args, backend, env):
    runner = [os.path.join(args.source, "cmake", "wine-run"), args.build, args.program, backend]
    program = subprocess.Popen(runner, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        line = ""
        while time.monotonic() < deadline:
            line = program.stdout.readline()
            if not line or line.startswith(("client", "no adapter", "not built", "cannot draw")):
                break
        if line.startswith("not built"):
            print(f"{backend}: not part of this build, skipped")
            return True
        if line.startswith("cannot draw"):
            print(f"{backend}: skipped, {line.strip()}")
            return True
        if line.startswith("no adapter"):
            print(f"{backend}: built, but offers no adapter")
            return False
        if not line.startswith("client"):
            print(f"{backend}: the window never showed a frame")
            return False
        x, y, width, height = (int(v) for v in line.split()[1:5])
        time.sleep(0.5)  # a few more presents
        dump = subprocess.run(["xwd", "-silent", "-root"], env=env, capture_output=True, timeout=20).stdout
        _, _, pixel = read_xwd(dump)
        expected = {"top left": (0.25, 0.25, (255, 0, 0)), "top right": (0.75, 0.25, (0, 255, 0)),
                    "bottom left": (0.25, 0.75, (0, 0, 255)), "bottom right": (0.75, 0.75, (255, 255, 255))}
        ok = True
        for name, (fx, fy, colour) in expected.items():
            seen = pixel(x + int(width * fx), y + int(height * fy))
            if any(abs(a - b) > 1 for a, b in zip(seen, colour)):
                print(f"{backend}: {name} of the window is {seen}, expected {colour}")
                ok = False
        if ok:
            print(f"{backend}: the four quadrants are where they belong")
        return ok
    finally:
        if program.poll() is None:
            os.killpg(program.pid, 15)
        program.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--backends", required=True)
    args = parser.parse_args()
    env = dict(os.environ)
    display = None
    if not env.get("DISPLAY"):
        env["DISPLAY"] = test_display(args.build) or ""
    if not env["DISPLAY"]:
        display = Display()
        env["DISPLAY"] = display.name
    try:
        results = [check_backend(args, backend, env) for backend in args.backends.split(",")]
    finally:
        if display:
            display.close()
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
