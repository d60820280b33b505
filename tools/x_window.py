"""Looking at and touching Windows programs' windows from the X side, for tests, the demo and the
benchmarks: an Xvfb display of one's own, xwd screenshots read into pixels, PNG files written
with zlib alone, windows found by title, clicks through xdotool, a process's CPU time and peak
memory from /proc.
"""
import argparse
import os
import struct
import subprocess
import sys
import time
import zlib


class Image:
    """An xwd dump in ZPixmap form: width, height, and pixel(x, y) -> (r, g, b)."""

    def __init__(self, data):
        fields = struct.unpack(">25I", data[:100])
        header_size, pixmap_format = fields[0], fields[2]
        self.width, self.height = fields[4], fields[5]
        byte_order, bits_per_pixel, self.bytes_per_line = fields[7], fields[11], fields[12]
        self.masks, ncolors = fields[14:17], fields[19]
        if pixmap_format != 2 or bits_per_pixel not in (24, 32):
            raise ValueError(f"unexpected xwd layout: format {pixmap_format}, {bits_per_pixel} bits per pixel")
        self.pixels = data[header_size + ncolors * 12:]
        self.step = bits_per_pixel // 8
        self.order = "little" if byte_order == 0 else "big"
        self.shifts = [(m & -m).bit_length() - 1 for m in self.masks]

    def pixel(self, x, y):
        at = y * self.bytes_per_line + x * self.step
        value = int.from_bytes(self.pixels[at:at + self.step], self.order)
        return tuple((value & m) >> s for m, s in zip(self.masks, self.shifts))

    def row(self, y):
        return [self.pixel(x, y) for x in range(self.width)]

    def png(self):
        """The image as PNG bytes: 8-bit RGB, no filter, one zlib stream."""
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)
            for x in range(self.width):
                raw.extend(self.pixel(x, y))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                + chunk(b"IEND", b""))


def read_xwd(data):
    """(width, height, pixel(x, y) -> (r, g, b)) of an xwd dump in ZPixmap form."""
    image = Image(data)
    return image.width, image.height, image.pixel


def read_png_rgba(data):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGBA, non-interlaced PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError("only 8-bit RGBA without interlacing")
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        previous = line
    return width, height, rows


def test_display(build):
    """The display of this test run (cmake/test-display), when it is up."""
    try:
        with open(os.path.join(build, "test-display", "pid")) as f:
            os.kill(int(f.read().strip()), 0)
        with open(os.path.join(build, "test-display", "display")) as f:
            return f.read().strip()
    except (OSError, ValueError):
        return None


class Display:
    """A private Xvfb display, ended by close()."""

    def __init__(self, size="1024x768x24"):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", size],
                                        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.name = ":" + os.read(read, 64).decode().strip()
        os.close(read)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=20)


def x_tool(env, *args, check=True):
    result = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=20)
    if check and result.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {result.stderr.strip()}")
    return result.stdout


def find_windows(env, title):
    """The X windows whose whole name is title (visible or not)."""
    pattern = "^" + "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in title) + "$"
    found = subprocess.run(["xdotool", "search", "--name", pattern], env=env, capture_output=True, text=True, timeout=20)
    return found.stdout.split()


def wait_for_window(env, title, timeout=60, process=None):
    """The first window named title, or None when the process ends or the time runs out first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for window in find_windows(env, title):
            if "IsViewable" in x_tool(env, "xwininfo", "-id", window, check=False):
                return window
        if process is not None and process.poll() is not None:
            return None
        time.sleep(0.05)
    return None


def client_origin(env, window):
    """The window's inside, on the screen: (x, y, width, height)."""
    info = x_tool(env, "xwininfo", "-id", window)
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
            int(values["Height"]))


def screenshot(env, window):
    """The window's pixels now, as an Image."""
    dump = subprocess.run(["xwd", "-silent", "-id", window], env=env, capture_output=True, timeout=20)
    if dump.returncode != 0:
        raise RuntimeError(f"xwd failed: {dump.stderr.decode(errors='replace').strip()}")
    return Image(dump.stdout)


def click(env, window, x, y):
    x_tool(env, "xdotool", "mousemove", "--window", window, str(x), str(y))
    time.sleep(0.15)
    x_tool(env, "xdotool", "click", "1")


def move_pointer(env, window, x, y):
    x_tool(env, "xdotool", "mousemove", "--window", window, str(x), str(y))


def window_pid(env, window):
    return int(x_tool(env, "xprop", "-id", window, "_NET_WM_PID").split("=")[1])


def cpu_seconds(pid):
    """User and system time of a process and all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_memory_kib(pid):
    """The process's peak resident set so far (VmHWM), in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def check_each_backend(check_frame):
    """The whole run of a test that starts --program once per back end of --backends (on the
    test run's display, else a private one) and checks what it shows. The program prints one
    status line: "client X Y W H ..." once a frame is on the screen, or "not built", "cannot draw
    ..." (both skipped) or "no adapter". check_frame(backend, env, words) gets the words of the
    client line while the program still runs and returns whether the frame was right."""
    parser = argparse.ArgumentParser()
    for name in ("--build", "--source", "--program", "--backends"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    env = dict(os.environ)
    if not env.get("DISPLAY"):
        env["DISPLAY"] = test_display(args.build) or ""
    own_display = None if env["DISPLAY"] else Display()
    if own_display:
        env["DISPLAY"] = own_display.name

    def run(backend):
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
                print(f"{backend}: skipped, {line.strip()}")
                return True
            if not line.startswith("client"):
                print(f"{backend}: no frame was shown ({line.strip() or 'the program ended'})")
                return False
            return check_frame(backend, env, line.split())
        finally:
            if program.poll() is None:
                os.killpg(program.pid, 15)
            program.wait(timeout=30)

    try:
        results = [run(backend) for backend in args.backends.split(",")]
    finally:
        if own_display:
            own_display.close()
    sys.exit(0 if all(results) else 1)
