"""What the host-side test scripts share: Wine's view of a Unix path, and ending a helper
process that may not stop by itself."""
import os
import signal
import subprocess


def windows_path(path):
    """A Unix path as Windows programs under Wine see it: the Unix root is drive Z."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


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
