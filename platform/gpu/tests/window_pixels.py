#!/usr/bin/env python3
"""What a person sees: present_window.exe shows four coloured quadrants through each back end of
the build, and the window's pixels are read off the X screen with xwd and checked one quadrant
at a time (which also proves that presenting puts the texture's top row at the top).

    window_pixels.py --build BUILD --program present_window.exe --backends dx12,gl
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from x_window import check_each_backend, read_xwd  # noqa: E402


def check(backend, env, words):
    x, y, width, height = (int(v) for v in words[1:5])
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


if __name__ == "__main__":
    check_each_backend(check)
