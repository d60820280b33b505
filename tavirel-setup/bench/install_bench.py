#!/usr/bin/env python3
"""Benchmark (figures, not pass/fail): a quiet install of a feed of about 1 GiB over loopback,
next to curl + sha256sum of the same files; a second, nothing-changed run next to sha256sum of the
installed files; and the peak memory of the setup process (the Wine process that runs it).

    install_bench.py [--build build/win64] [--mib 1024] [--files 8]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(SOURCE, "tools")
RUNNER = os.path.join(SOURCE, "cmake", "wine-run")

sys.path.insert(0, os.path.join(TOOLS, "test-support"))
from test_support import bench_arguments, stop_process, windows_path  # noqa: E402


def timed(command, env=None):
    """Runs command; returns (seconds, exit code, peak RSS in MiB of any process it waited for)."""
    start = time.monotonic()
    child = subprocess.Popen(command, env=dict(os.environ, **(env or {})), stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    return time.monotonic() - start, os.waitstatus_to_exitcode(status), usage.ru_maxrss / 1024


def main():
    args = bench_arguments(SOURCE)
    build = os.path.abspath(args.build)
    setup = os.path.join(build, "TavirelPS5-Setup.exe")
    key = os.path.join(build, "feed-test-key", "private.pem")

    work = tempfile.mkdtemp(prefix="tavirel-bench-", dir=build)
    try:
        source = os.path.join(work, "files")
        os.makedirs(source)
        per_file = args.mib * 1024 * 1024 // args.files
        for i in range(args.files):
            with open(os.path.join(source, f"data{i}.bin"), "wb") as f:
                for _ in range(per_file // (1 << 20)):
                    f.write(os.urandom(1 << 20))
        served = os.path.join(work, "served")
        port_file = os.path.join(work, "port")
        server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "feed-server.py"), "--root", served,
                                   "--port-file", port_file, "--max-seconds", "1800"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.makedirs(served, exist_ok=True)
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            time.sleep(0.05)
        feed = f"http://127.0.0.1:{open(port_file).read().strip()}/ps5"
        subprocess.run([sys.executable, os.path.join(TOOLS, "feed-maker.py"), source, os.path.join(served, "ps5"),
                        "--version", "1.0.0", "--base-url", feed, "--key", key], check=True, stdout=subprocess.DEVNULL)
        total_mib = per_file * args.files / (1 << 20)

        # Warm the Wine prefix so its start-up is not counted in the first run; the second start
        # gives the peak memory of an idle Wine process, for comparison.
        subprocess.run([RUNNER, build, "cmd", "/c", "exit", "0"], capture_output=True)
        _, _, idle_peak = timed([RUNNER, build, "cmd", "/c", "exit", "0"])

        curl_dir = os.path.join(work, "curl")
        os.makedirs(curl_dir)
        names = sorted(os.listdir(source))
        script = " && ".join(f"curl -s -o {curl_dir}/{n} {feed}/{n}" for n in names)
        script += f" && sha256sum {curl_dir}/* > /dev/null"
        curl_seconds, _, _ = timed(["bash", "-c", script])

        root = os.path.join(work, "root")
        env = {"TAVIREL_SETUP_ROOT": windows_path(root)}
        subprocess.run([RUNNER, build, "reg", "delete", r"HKCU\Software\TavirelSetupTrial\TavirelPS5", "/f"],
                       capture_output=True)
        install_seconds, code, peak = timed([RUNNER, build, setup, "--quiet", "--feed", feed], env)
        if code != 0:
            print(f"the install ended with exit code {code}")
            return 1
        second_seconds, code, second_peak = timed([RUNNER, build, setup, "--quiet", "--feed", feed], env)
        sha_seconds, _, _ = timed(["bash", "-c", f"sha256sum {root}/app/data*.bin > /dev/null"])
        subprocess.run([RUNNER, build, "reg", "delete", r"HKCU\Software\TavirelSetupTrial\TavirelPS5", "/f"],
                       capture_output=True)
        stop_process(server)

        print(f"feed: {args.files} files, {total_mib:.0f} MiB over 127.0.0.1")
        print(f"install (--quiet):          {install_seconds:6.2f} s  {total_mib / install_seconds:7.1f} MiB/s")
        print(f"curl + sha256sum:           {curl_seconds:6.2f} s  {total_mib / curl_seconds:7.1f} MiB/s")
        print(f"second run (nothing new):   {second_seconds:6.2f} s  (exit code {code})")
        print(f"sha256sum of installed:     {sha_seconds:6.2f} s")
        print(f"install / (curl + sha256sum):          {install_seconds / curl_seconds:5.2f}")
        print(f"second run / sha256sum of installed:   {second_seconds / sha_seconds:5.2f}")
        top = max(peak, second_peak)
        print(f"peak memory of the setup process (Wine included): {top:.0f} MiB, "
              f"{top - idle_peak:.0f} MiB above an idle Wine process ({idle_peak:.0f} MiB)")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
