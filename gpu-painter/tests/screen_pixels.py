#!/usr/bin/env python3
"""What a person sees of the painter: screen_window.exe paints a known frame on each back end, with
a capture asked for in every frame, and the window's pixels are read off the X screen with xwd (that window alone):
each quadrant has its colour (the blended one as the CPU computes premultiplied blending), so
the capture's copy pass puts the frame on the screen the right way up.

    screen_pixels.py --build BUILD --source SOURCE --program screen_window.exe --backends dx12,gl
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from x_window import check_each_backend, read_xwd  # noqa: E402


def blend_over(source, alpha, target):
    """Premultiplied source over an opaque target, 8-bit, as the painter's pipeline blends."""
    return tuple(round(255 * (s / 255 + t / 255 * (1 - alpha / 255))) for s, t in zip(source, target))


def check(backend, env, words):
    x, y, width, height, captures = int(words[1]), int(words[2]), int(words[3]), int(words[4]), int(words[6])
    time.sleep(0.5)
    # Only this window is read, so that a window of another program cannot cover it.
    search = subprocess.run(["xdotool", "search", "--name", f"^painter screen {backend}$"], env=env,
                            capture_output=True, text=True, timeout=20)
    found = search.stdout.split()
    if len(found) != 1:
        print(f"{backend}: {len(found)} X windows are named 'painter screen {backend}' ({search.stderr.strip()})")
        return False
    info = subprocess.run(["xwininfo", "-id", found[0]], env=env, capture_output=True, text=True, timeout=20).stdout
    corner = [int(l.split(":")[1]) for l in info.splitlines() if "Absolute upper-left" in l]
    x, y = x - corner[0], y - corner[1]
    grab = subprocess.run(["xwd", "-silent", "-id", found[0]], env=env, capture_output=True, timeout=20)
    if grab.returncode != 0 or len(grab.stdout) < 100:
        print(f"{backend}: xwd failed ({grab.returncode}): {grab.stderr.decode(errors='replace').strip()}")
        return False
    _, _, pixel = read_xwd(grab.stdout)
    clear = (51, 102, 153)
    half_x, half_y = width // 2, height // 2
    expected = {
        "top left": (0, 0, half_x - 1, half_y - 1, (255, 0, 0)),
        "top right": (half_x, 0, width - 1, half_y - 1, (0, 255, 0)),
        "bottom left": (0, half_y, half_x - 1, height - 1, (0, 0, 255)),
        "bottom right": (half_x, half_y, width - 1, height - 1, blend_over((128, 128, 128), 128, clear)),
    }
    ok = captures > 0
    if not ok:
        print(f"{backend}: no capture arrived while the window was painted")
    for name, (left, top, right, bottom, colour) in expected.items():
        for px, py in ((left, top), (right, top), (left, bottom), (right, bottom), ((left + right) // 2, (top + bottom) // 2)):
            seen = pixel(x + px, y + py)
            if any(abs(a - b) > 1 for a, b in zip(seen, colour)):
                print(f"{backend}: {name} pixel ({px}, {py}) is {seen}, expected {colour}")
                ok = False
    if ok:
        print(f"{backend}: the screen shows the captured frame, pixel for pixel at its edges")
    return ok


if __name__ == "__main__":
    check_each_backend(check)
