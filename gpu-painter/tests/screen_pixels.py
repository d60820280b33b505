#!/usr/bin/env python3
"""What a person sees of the painter: screen_window.exe paints a known frame on each back end, with
a capture asked for in every frame, and the window's pixels are read off the X screen with xwd (that window alone):
each quadrant has its colour (the blended one as the CPU computes premultiplied blending), so
the capture's copy pass puts the frame on the screen the right way up.

    screen_pixels.py --build BUILD --source SOURCE --program screen_window.exe --backends dx12,gl
"""
import argparse
import os
import struct
import subprocess
import sys
import time


def test_display(build):
    """The display of this test run (cmake/test-display), when it is up."""
    try:
        with open(os.path.join(build, "test-display", "pid")) as f:
            os.kill(int(f.read().strip()), 0)
        with open(os.path.join(build, "test-display", "display")) as f:
            return f.read().strip()
    except (OSError, ValueError):
        return None


def xwd_pixels(dump):
    """A function (x, y) -> (r, g, b) over an xwd dump in ZPixmap form of 24 or 32 bits."""
    fields = struct.unpack(">25I", dump[:100])
    header_size, pixmap_format = fields[0], fields[2]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    colours = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError(f"xwd dump of format {pixmap_format} with {bits_per_pixel} bits per pixel")
    data = dump[header_size + colours * 12:]
    size = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def pixel(x, y):
        value = int.from_bytes(data[y * bytes_per_line + x * size:][:size], order)
        return tuple((value & mask) >> ((mask & -mask).bit_length() - 1) for mask in masks)

    return pixel


def blend_over(source, alpha, target):
    """Premultiplied source over an opaque target, 8-bit, as the painter's pipeline blends."""
    return tuple(round(255 * (s / 255 + t / 255 * (1 - alpha / 255))) for s, t in zip(source, target))


def check(args, backend, env):
    command = [os.path.join(args.source, "cmake", "wine-run"), args.build, args.program, backend]
    program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True,
                               start_new_session=True)
    try:
        line = ""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            line = program.stdout.readline()
            if not line or line.startswith(("client", "no adapter", "not built", "cannot draw")):
                break
        if line.startswith("not built"):
            print(f"{backend}: not part of this build, skipped")
            return True
        if line.startswith("cannot draw"):
            print(f"{backend}: skipped, its adapter's shader compiler cannot build the painter's shaders ({line[13:].strip()})")
            return True
        if not line.startswith("client"):
            print(f"{backend}: no frame was shown ({line.strip() or 'the program ended'})")
            return False
        words = line.split()
        x, y, width, height, captures = int(words[1]), int(words[2]), int(words[3]), int(words[4]), int(words[6])
        time.sleep(0.5)
        # Only this window is read: a dump of the whole screen walks every window, and fails when
        # another test's window goes away meanwhile.
        found = subprocess.run(["xdotool", "search", "--name", f"^painter screen {backend}$"], env=env,
                               capture_output=True, text=True, timeout=20).stdout.split()
        if len(found) != 1:
            print(f"{backend}: {len(found)} X windows are named 'painter screen {backend}'")
            return False
        info = subprocess.run(["xwininfo", "-id", found[0]], env=env, capture_output=True, text=True, timeout=20).stdout
        corner = [int(l.split(":")[1]) for l in info.splitlines() if "Absolute upper-left" in l]
        x, y = x - corner[0], y - corner[1]
        grab = subprocess.run(["xwd", "-silent", "-id", found[0]], env=env, capture_output=True, timeout=20)
        if grab.returncode != 0 or len(grab.stdout) < 100:
            print(f"{backend}: xwd failed ({grab.returncode}): {grab.stderr.decode(errors='replace').strip()}")
            return False
        pixel = xwd_pixels(grab.stdout)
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
    own_display = None
    if not env.get("DISPLAY"):
        env["DISPLAY"] = test_display(args.build) or ""
    if not env["DISPLAY"]:
        read, write = os.pipe()
        own_display = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                       pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        env["DISPLAY"] = ":" + os.read(read, 64).decode().strip()
    try:
        results = [check(args, backend, env) for backend in args.backends.split(",")]
    finally:
        if own_display:
            own_display.terminate()
            own_display.wait()
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
