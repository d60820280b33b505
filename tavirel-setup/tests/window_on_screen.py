#!/usr/bin/env python3
"""The setup's own window as a person sees it, through the real shell, under Wine on an Xvfb
display of its own (the Wine prefix of the shell's window tests, one at a time):
- with the GPU layer's setting asking for Vulkan only, the window still opens (Direct3D 12 or GL):
  titled "Cài đặt TavirelPS5", 540 by 330 inside, neither resizable nor maximisable, the logo as
  its 256 by 256 icon;
- against a feed that cannot be reached it shows the page (panel, card, the blue "Thử lại"
  button) and then uses no CPU while it waits; closing it (Alt+F4) ends the program with 0;
- on a machine where neither Direct3D 12 nor GL can draw, no window opens and the program ends
  with 0.

    window_on_screen.py --build BUILD --source SOURCE --setup TavirelPS5-Setup.exe
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

TITLE = "Cài đặt TavirelPS5"
PAGE = (21, 23, 30)
CARD = (26, 28, 35)
BLUE = (0, 112, 209)
UNREACHABLE_FEED = "http://127.0.0.1:1/ps5"


def near(seen, expected, tolerance=2):
    return all(abs(a - b) <= tolerance for a, b in zip(seen, expected))


def window_ids(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "TavirelPS5"], env=env, capture_output=True, text=True)
    return found.stdout.split()


def run_setup(shell, args, env):
    runner = [os.path.join(args.source, "cmake", "wine-run"), args.build, args.setup, "--feed", UNREACHABLE_FEED]
    return subprocess.Popen(runner, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, start_new_session=True)


def the_window(shell, args, env):
    env = {**env, "TAVIREL_GPU_BACKENDS": "vulkan"}
    setup = run_setup(shell, args, env)
    try:
        deadline = time.monotonic() + 120  # the first run may make the Wine prefix
        while not window_ids(env) and time.monotonic() < deadline and setup.poll() is None:
            time.sleep(0.1)
        ids = window_ids(env)
        shell.check(ids, "the setup's window did not open")
        window = ids[0]
        name = shell.x_tool(env, "xprop", "-id", window, "_NET_WM_NAME").split("=", 1)[1].strip()
        shell.check(name == f'"{TITLE}"', f"the title is {name}")
        size, minimum, maximum, motif, icons, pid = shell.window_properties(env, window)
        shell.check(minimum == maximum == size, f"not fixed: size {size}, minimum {minimum}, maximum {maximum}")
        shell.check(not motif[1] & 0x12 and not motif[2] & 0x40, f"resizable or maximisable: {motif}")
        shell.check(motif[1] & 0x08, "cannot be minimised")
        shell.check((256, 256) in icons, f"no 256x256 icon, only {sorted(icons)}")
        shell.check(len(set(icons[(256, 256)])) > 2, "the icon is a plain square, not the logo")

        info = shell.x_tool(env, "xwininfo", "-id", window)
        origin = [int(line.split(":")[1]) for line in info.splitlines() if "Absolute upper-left" in line]
        # The inside is 540 by 330 at the bottom of the frame, between equal side borders.
        border = (size[0] - 540) // 2
        shell.check(size[0] - 2 * border == 540, f"the inside is not 540 wide in a window {size[0]} wide")
        inside = (origin[0] + border, origin[1] + size[1] - border - 330)

        # The check fails at once; its page then waits for a click.
        time.sleep(3)
        probes = {"panel": ((5, 5), PAGE), "card": ((40, 110), CARD), "button": ((504, 294), BLUE)}
        for what, ((x, y), colour) in probes.items():
            seen = shell.screen_pixel(env, inside[0] + x, inside[1] + y)
            shell.check(near(seen, colour), f"the {what} is {seen}, not {colour}")
        before = shell.cpu_seconds(pid)
        time.sleep(3)
        idle = shell.cpu_seconds(pid) - before
        shell.check(idle <= shell.IDLE_CPU_LIMIT, f"the waiting window used {idle:.2f} s of CPU in 3 s")

        # Closed from the keyboard (the shell's own tests click the caption's button).
        shell.x_tool(env, "xdotool", "key", "alt+F4")
        code = setup.wait(timeout=30)
        shell.check(code == 0, f"closed, the program ended with {code}")
        return f"opens, shows its page, idles ({idle:.2f} s of CPU in 3 s) and closes with 0"
    finally:
        if setup.poll() is None:
            os.killpg(setup.pid, 15)
            setup.wait(timeout=30)


def no_gpu(shell, args, env):
    # Direct3D 12 finds no Vulkan device, and GL cannot make a 3.3 core context.
    env = {**env, "VK_ICD_FILENAMES": "/nonexistent.json", "MESA_GL_VERSION_OVERRIDE": "2.1"}
    setup = run_setup(shell, args, env)
    try:
        seen = False
        deadline = time.monotonic() + 120
        while setup.poll() is None and time.monotonic() < deadline:
            seen = seen or bool(window_ids(env))
            time.sleep(0.1)
        shell.check(setup.poll() is not None, "the program did not end")
        shell.check(not seen, "a window opened")
        shell.check(setup.returncode == 0, f"the program ended with {setup.returncode}")
        return "no window, exit code 0"
    finally:
        if setup.poll() is None:
            os.killpg(setup.pid, 15)
            setup.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--setup", required=True)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.source, "platform", "gui", "tests"))
    import shell_window as shell

    own = shell.OwnDisplay(args.build)
    with tempfile.TemporaryDirectory() as root, own as env:
        env["TAVIREL_SETUP_ROOT"] = "Z:" + root.replace("/", "\\")
        ok = True
        for name, case in (("the window", the_window), ("no GPU", no_gpu)):
            try:
                print(f"{name}: {case(shell, args, env)}")
            except shell.Failure as failure:
                print(f"{name}: FAILED: {failure}")
                ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
