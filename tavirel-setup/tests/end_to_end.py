#!/usr/bin/env python3
"""End-to-end tests of TavirelPS5-Setup.exe under Wine: a signed feed served on 127.0.0.1, real
installs into a test root (TAVIREL_SETUP_ROOT), the uninstall entry read back from the registry,
the shortcuts read back through IShellLinkW, and the uninstaller.

    end_to_end.py --build BUILD_DIR --setup SETUP_EXE --demo-app TAVIRELPS5_EXE
                  --shortcut-reader READER_EXE --key PRIVATE_KEY_PEM
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(SOURCE, "tools")
RUNNER = os.path.join(SOURCE, "cmake", "wine-run")
REGISTRY_KEY = r"HKCU\Software\TavirelSetupTrial\TavirelPS5"
ARGS = None

sys.path.insert(0, os.path.join(TOOLS, "test-support"))
from test_support import read_text, stop_process, windows_path  # noqa: E402


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def wine(*command, env=None, timeout=120):
    """Runs a Windows program under the build's Wine prefix; returns (exit code, stdout)."""
    merged = dict(os.environ, **(env or {}))
    done = subprocess.run([RUNNER, ARGS.build, *command], env=merged, capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def wine_background(*command, env=None):
    merged = dict(os.environ, **(env or {}))
    return subprocess.Popen([RUNNER, ARGS.build, *command], env=merged,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def registry_values():
    """The test-mode uninstall entry as {name: (type, data)}; None when the key is missing."""
    code, out = wine("reg", "query", REGISTRY_KEY)
    if code != 0:
        return None
    values = {}
    for line in out.splitlines():
        parts = line.strip().split("    ")
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return values


def delete_registry_key():
    wine("reg", "delete", REGISTRY_KEY, "/f")


class Feed:
    """A feed folder served by tools/feed-server.py: ROOT/ps5/version.json and its files."""

    def __init__(self, workdir):
        self.root = os.path.join(workdir, "served")
        self.folder = os.path.join(self.root, "ps5")
        self.log = os.path.join(workdir, "requests.jsonl")
        self.faults = os.path.join(workdir, "faults.json")
        os.makedirs(self.folder)
        with open(self.faults, "w") as f:
            f.write("{}")
        port_file = os.path.join(workdir, "port")
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(TOOLS, "feed-server.py"), "--root", self.root, "--port-file", port_file,
             "--max-seconds", "600", "--faults", self.faults, "--log", self.log],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not read_text(port_file):
            if time.time() > deadline or self.server.poll() is not None:
                stop_process(self.server)
                raise RuntimeError("the feed server did not start")
            time.sleep(0.05)
        self.url = f"http://127.0.0.1:{int(read_text(port_file))}/ps5"

    def publish(self, files, version="1.2.3", optional=(), order=()):
        """Makes and signs the feed for {name: bytes}."""
        source = tempfile.mkdtemp(dir=os.path.dirname(self.root))
        for name, data in files.items():
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)
        shutil.rmtree(self.folder)
        command = [sys.executable, os.path.join(TOOLS, "feed-maker.py"), source, self.folder,
                   "--version", version, "--base-url", self.url, "--key", ARGS.key]
        if order:
            command += ["--order", *order]
        for name in optional:
            command += ["--optional", name]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)

    def set_faults(self, faults):
        with open(self.faults, "w") as f:
            json.dump(faults, f)

    def requested(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line)["path"] for line in f if line.strip()]

    def stop(self):
        """Stops the server; one that does not stop in time is killed, and that is a fault."""
        if self.server.poll() is None and stop_process(self.server, timeout=10) is None:
            raise RuntimeError("the feed server did not stop on SIGTERM within 10 s and was killed")


class EndToEnd(unittest.TestCase):
    def setUp(self):
        # Cleanups run in reverse order, also when a later step of setUp or the test fails.
        self.workdir = tempfile.mkdtemp(prefix="tavirel-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.root = os.path.join(self.workdir, "root")
        self.app = os.path.join(self.root, "app")
        self.addCleanup(delete_registry_key)
        self.feed = Feed(self.workdir)
        self.addCleanup(self.feed.stop)
        delete_registry_key()
        with open(ARGS.demo_app, "rb") as f:
            self.app_bytes = f.read()
        self.files = {
            "TavirelPS5.exe": self.app_bytes,
            "core.dll": os.urandom(3 * 1024 * 1024 + 17),
            "nvngx_vsr.dll": b"video super resolution",  # optional GPU library: no GPU here
            "strings.dat": b"\x00\x01 strings",           # optional, not a GPU library: always kept
        }
        self.feed.publish(self.files, optional=("nvngx_vsr.dll", "strings.dat"), order=("TavirelPS5.exe",))

    def setup(self, *arguments, exe=None, timeout=180):
        env = {"TAVIREL_SETUP_ROOT": windows_path(self.root)}
        return wine(exe or ARGS.setup, *arguments, env=env, timeout=timeout)[0]

    def install(self, *extra):
        return self.setup("--quiet", "--feed", self.feed.url, *extra)

    def shortcut(self, folder):
        code, out = wine(ARGS.shortcut_reader, windows_path(os.path.join(self.root, folder, "TavirelPS5.lnk")))
        self.assertEqual(code, 0, f"no readable shortcut in {folder}")
        return out.splitlines()

    def assert_installed(self, desktop=True):
        for name in ("TavirelPS5.exe", "core.dll", "strings.dat"):
            self.assertEqual(sha256(os.path.join(self.app, name)), hashlib.sha256(self.files[name]).hexdigest(), name)
        self.assertFalse(os.path.exists(os.path.join(self.app, "nvngx_vsr.dll")))
        self.assertFalse(os.path.exists(os.path.join(self.app, ".setup")))
        with open(os.path.join(self.feed.folder, "version.json"), "rb") as f:
            manifest = f.read()
        with open(os.path.join(self.app, "setup.json"), "rb") as f:
            self.assertEqual(f.read(), manifest)
        self.assertEqual(sha256(os.path.join(self.app, "TavirelPS5-Setup.exe")), sha256(ARGS.setup))

        target = windows_path(os.path.join(self.app, "TavirelPS5.exe"))
        expected_link = [target, windows_path(self.app), target, "0", "TavirelPS5"]
        self.assertEqual([line.lower() for line in self.shortcut("start")], [v.lower() for v in expected_link])
        if desktop:
            self.assertEqual([line.lower() for line in self.shortcut("desktop")], [v.lower() for v in expected_link])
        else:
            self.assertFalse(os.path.exists(os.path.join(self.root, "desktop", "TavirelPS5.lnk")))

        values = registry_values()
        self.assertIsNotNone(values, "no uninstall entry")
        app_dir = windows_path(self.app)
        setup_exe = app_dir + "\\TavirelPS5-Setup.exe"
        kept_bytes = sum(len(self.files[n]) for n in ("TavirelPS5.exe", "core.dll", "strings.dat"))
        expected = {
            "DisplayName": ("REG_SZ", "TavirelPS5"),
            "DisplayVersion": ("REG_SZ", "1.2.3"),
            "Publisher": ("REG_SZ", "Ostrelin"),
            "DisplayIcon": ("REG_SZ", app_dir + "\\TavirelPS5.exe,0"),
            "InstallLocation": ("REG_SZ", app_dir),
            "UninstallString": ("REG_SZ", f'"{setup_exe}" --uninstall'),
            "QuietUninstallString": ("REG_SZ", f'"{setup_exe}" --uninstall --quiet'),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
            "EstimatedSize": ("REG_DWORD", hex(kept_bytes >> 10)),
        }
        for name, value in expected.items():
            self.assertEqual(values.get(name), value, name)

    def file_requests(self):
        return [p for p in self.feed.requested() if not p.startswith("/ps5/version.json")]

    def test_quiet_install_then_a_second_run_downloads_nothing(self):
        self.assertEqual(self.install(), 0)
        self.assert_installed()
        self.assertEqual(sorted(self.file_requests()), ["/ps5/TavirelPS5.exe", "/ps5/core.dll", "/ps5/strings.dat"])

        before = len(self.feed.requested())
        self.assertEqual(self.install(), 0)
        again = self.feed.requested()[before:]
        self.assertEqual(sorted(again), ["/ps5/version.json", "/ps5/version.json.sig"])
        self.assert_installed()

    def test_no_desktop_makes_only_the_start_menu_shortcut(self):
        self.assertEqual(self.install("--no-desktop"), 0)
        self.assert_installed(desktop=False)

    def test_the_installed_copy_updates_without_copying_itself(self):
        self.assertEqual(self.install(), 0)
        self.files["core.dll"] = b"core, version two"
        self.feed.publish(self.files, version="1.2.4", optional=("nvngx_vsr.dll", "strings.dat"))
        installed_copy = os.path.join(self.app, "TavirelPS5-Setup.exe")
        self.assertEqual(self.setup("--quiet", "--feed", self.feed.url, exe=installed_copy), 0)
        with open(os.path.join(self.app, "core.dll"), "rb") as f:
            self.assertEqual(f.read(), b"core, version two")
        self.assertEqual(registry_values()["DisplayVersion"], ("REG_SZ", "1.2.4"))
        leftovers = [n for n in os.listdir(self.app) if n.endswith((".new", ".old"))]
        self.assertEqual(leftovers, [])

    def test_failures_end_with_1_and_place_nothing(self):
        cases = {
            "unreachable feed": lambda: "http://127.0.0.1:1/ps5",
            "bad signature": lambda: self.corrupt_signature(),
            "bad digest": lambda: self.corrupt_served_file(),
            "download cut short": lambda: self.feed.set_faults({"/ps5/core.dll": {"cut_after": 1000}}) or self.feed.url,
        }
        for name, prepare in cases.items():
            with self.subTest(name):
                shutil.rmtree(self.root, ignore_errors=True)
                self.feed.publish(self.files, optional=("nvngx_vsr.dll", "strings.dat"), order=("TavirelPS5.exe",))
                self.feed.set_faults({})
                url = prepare()
                self.assertEqual(self.setup("--quiet", "--feed", url), 1)
                self.assertFalse(os.path.exists(os.path.join(self.app, "core.dll")))
                self.assertFalse(os.path.exists(os.path.join(self.app, "TavirelPS5.exe")))
                self.assertFalse(os.path.exists(os.path.join(self.root, "start", "TavirelPS5.lnk")))
                self.assertIsNone(registry_values())

    def corrupt_signature(self):
        with open(os.path.join(self.feed.folder, "version.json"), "ab") as f:
            f.write(b" ")  # white space after signing still breaks the signature
        return self.feed.url

    def corrupt_served_file(self):
        with open(os.path.join(self.feed.folder, "core.dll"), "r+b") as f:
            f.write(b"X")
        return self.feed.url

    def test_uninstall_from_outside_removes_everything_at_once(self):
        self.assertEqual(self.install(), 0)
        self.assertEqual(self.setup("--uninstall", "--quiet"), 0)
        self.assertFalse(os.path.exists(self.app))
        self.assertFalse(os.path.exists(os.path.join(self.root, "start", "TavirelPS5.lnk")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "desktop", "TavirelPS5.lnk")))
        self.assertIsNone(registry_values())

    def test_links_planted_in_the_install_folder_are_removed_not_followed(self):
        # Every user may write to the install folder; a link there must not make the elevated
        # setup delete or write what it points to.
        self.assertEqual(self.install(), 0)
        victim = os.path.join(self.workdir, "victim")
        os.makedirs(victim)
        with open(os.path.join(victim, "precious.txt"), "w") as f:
            f.write("keep")
        os.symlink(victim, os.path.join(self.app, ".setup"))
        os.symlink(victim, os.path.join(self.app, "plugins"))
        self.files["core.dll"] = b"core, version two"
        self.feed.publish(self.files, version="1.2.4", optional=("nvngx_vsr.dll", "strings.dat"))
        # Windows removes a link in place of ".setup" and goes on; Wine cannot remove a link to a
        # Unix folder, so here the setup refuses to stage through it and ends with 1.
        self.assertEqual(self.install(), 1)
        self.assertEqual(os.listdir(victim), ["precious.txt"])
        os.unlink(os.path.join(self.app, ".setup"))
        self.assertEqual(self.install(), 0)
        self.assertEqual(os.listdir(victim), ["precious.txt"])
        self.assertEqual(self.setup("--uninstall", "--quiet"), 0)
        # Windows removes the links themselves; Wine cannot remove a link to a Unix folder, so
        # here they may stay, with nothing else beside them.
        left = os.listdir(self.app) if os.path.exists(self.app) else []
        self.assertTrue(all(os.path.islink(os.path.join(self.app, name)) for name in left), left)
        self.assertEqual(os.listdir(victim), ["precious.txt"])
        with open(os.path.join(victim, "precious.txt")) as f:
            self.assertEqual(f.read(), "keep")

    def test_uninstall_entry_removes_the_folder_after_the_program_ends(self):
        self.assertEqual(self.install(), 0)
        values = registry_values()
        self.assertTrue(values["QuietUninstallString"][1].endswith(" --uninstall --quiet"))
        installed_copy = os.path.join(self.app, "TavirelPS5-Setup.exe")
        self.assertEqual(self.setup("--uninstall", "--quiet", exe=installed_copy), 0)
        self.assertIsNone(registry_values())
        self.assertFalse(os.path.exists(os.path.join(self.root, "start", "TavirelPS5.lnk")))
        deadline = time.time() + 30
        while os.path.exists(self.app) and time.time() < deadline:
            time.sleep(0.2)
        self.assertFalse(os.path.exists(self.app), "the delayed removal did not remove the folder")

    def test_uninstall_refuses_while_the_app_runs(self):
        self.assertEqual(self.install(), 0)
        app = wine_background(os.path.join(self.app, "TavirelPS5.exe"), "--exit-after-ms", "60000")
        try:
            time.sleep(3)  # the app has started and holds its executable
            self.assertEqual(self.setup("--uninstall", "--quiet"), 1)
            self.assert_installed()
        finally:
            stop_process(app, timeout=30, group=True)

    def test_declined_question_removes_nothing(self):
        self.assertEqual(self.install(), 0)
        env = {"TAVIREL_SETUP_ROOT": windows_path(self.root)}
        uninstaller = wine_background(ARGS.setup, "--uninstall", env=env)
        try:
            # Answer "No" with the N key once the question box is there; under load the first key
            # may come before the box takes input, so keep answering until the program ends.
            answered = False
            deadline = time.time() + 90
            while uninstaller.poll() is None and time.time() < deadline:
                found = subprocess.run(["xdotool", "search", "--name", "Gỡ TavirelPS5"], capture_output=True, text=True)
                for window in found.stdout.split():
                    subprocess.run(["xdotool", "windowfocus", window], capture_output=True)
                    subprocess.run(["xdotool", "key", "--window", window, "n"], capture_output=True)
                    answered = True
                time.sleep(0.5)
            self.assertTrue(answered, "the question box did not appear")
            self.assertEqual(uninstaller.wait(timeout=30), 0)
        finally:
            stop_process(uninstaller, group=True)
        self.assert_installed()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--build", "--setup", "--demo-app", "--shortcut-reader", "--key"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    display = None
    if not os.environ.get("DISPLAY"):
        # The test run's display (cmake/test-display), which the Windows programs use as well.
        shared = os.path.join(ARGS.build, "test-display")
        try:
            with open(os.path.join(shared, "pid")) as f:
                os.kill(int(f.read().strip()), 0)
            with open(os.path.join(shared, "display")) as f:
                os.environ["DISPLAY"] = f.read().strip()
        except (OSError, ValueError):
            pass
    if not os.environ.get("DISPLAY"):
        # One display for every Windows program of the run, so the question box can be answered.
        read, write = os.pipe()
        display = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                   pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = os.read(read, 64).decode().strip()
        os.environ["DISPLAY"] = ":" + number
    try:
        result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    finally:
        if display:
            display.terminate()
            display.wait()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
