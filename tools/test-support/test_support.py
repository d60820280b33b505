"""What the host-side test scripts share: Wine's view of a Unix path, a file's text that may not
exist yet, the install benchmarks' options, and ending a helper process that may not stop by
itself."""
import argparse
import os
import signal
import subprocess


def windows_path(path):
    """A Unix path as Windows programs under Wine see it: the Unix root is drive Z."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_text(path):
    """The stripped content of a file, or "" while it does not exist."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


def bench_arguments(source):
    """The install benchmarks' options: the build folder (build/win64 under source), and the feed's
    size in MiB and number of files."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(source, "build", "win64"))
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=8)
    return parser.parse_args()


def stop_process(process, timeout=10, group=False):
    """Asks the process to end with SIGTERM (its whole process group with group=True) and waits;
    kills it when it has not ended after timeout seconds. Returns its exit code, or None when it
    had to be killed."""
    def send(sig):
        try:
            if group:
                os.killpg(process.pid, sig)
            else:
                process.send_signal(sig)
        except ProcessLookupError:
            pass

    if process.poll() is not None:
        return process.returncode
    send(signal.SIGTERM)
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        process.wait()
        return None
