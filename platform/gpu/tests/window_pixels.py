#!/usr/bin/env python3
"""What a person sees: present_window.exe shows four coloured quadrants through each back end of
the build, and the window's pixels are read off the X screen with xwd and checked one quadrant
at a time (which also proves that presenting puts the texture's top row at the top).

    window_pixels.py --build BUILD --program present_window.exe --backends dx12,gl
"""
import argparse
import os
import struct
import subprocess
import sys
import time


def shared_display(build):
    """The test run's display (cmake/test-display), else none."""
    try:
        with open(os.path.join(build, "test-display", "pid")) as f:
            os.kill(int(f.read().strip()), 0)
        with open(os.path.join(build, "test-display", "display")) as f:
            return f.read().strip()
    except (OSError, ValueError):
        return None


def read_xwd(data):
    """(width, height, pixel(x, y) -> (r, g, b)) of an xwd dump in ZPixmap form."""
    fields = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, _, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError(f"unexpected xwd layout: format {pixmap_format}, {bits_per_pixel} bits per pixel")
    pixels = data[header_size + ncolors * 12:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    def pixel(x, y):
        at = y * bytes_per_line + x * step
        value = int.from_bytes(pixels[at:at + step], order)
        return channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)

    return width, height, pixel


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
        env["DISPLAY"] = shared_display(args.build) or ""
    if not env["DISPLAY"]:
        read, write = os.pipe()
        display = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                   pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        env["DISPLAY"] = ":" + os.read(read, 64).decode().strip()
    try:
        results = [check_backend(args, backend, env) for backend in args.backends.split(",")]
    finally:
        if display:
            display.terminate()
            display.wait()
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
