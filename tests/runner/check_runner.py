#!/usr/bin/env python3
"""Runs GameSim's test runner on the small mod beside this file and checks what
a mod's CI reads of it: the console's lines and summary, the exit status, the
JUnit XML and the TAP report (both parsed), and each run's own kept log.

  check_runner.py --work DIR -- COMMAND...   COMMAND starts GameSim
  check_runner.py --work DIR --kit ZIP [--luacheck LUACHECK] [--mod-zip MOD_ZIP]
      the GameSim kit, unpacked into a temporary folder outside the build tree
      and run from there; its files, its settings and its example match too
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 3
# What a report keeps of each end of a stream, and what chatty.lua prints to
# each of its streams (with Windows line ends).
REPORTED_EDGE = 512 * 1024
CHATTY_LINE = b"chatty " * 14 + b"\r\n"
CHATTY_LINES = 40000
CHATTY_BYTES = CHATTY_LINES * len(CHATTY_LINE)

# Each test of the mod: its exit status, the line that names what failed,
# and whether its plug-in stopped (the run reached its end).
CASES = [
    ("chatty.lua", 1, r"\S*chatty\.lua:8: chatty to the end", True),
    ("contract.lua", 4,
     r"GameSim: script fault: \S*contract\.lua:3: the main-player swap to player 2 is still "
     r"open at the end of a frame", False),
    ("failing.lua", 1, r"\S*failing\.lua:2: two players before the second was made", True),
    ("looping.lua", 6,
     r"GameSim: time limit: \S*looping\.lua:[23]: the run passed its limit of %d s" % LIMIT, False),
    ("multiline.lua", 1, r"\S*multiline\.lua:5: the second player has no hero", True),
    ("passing.lua", 0, None, True),
]
MEANINGS = {1: "a script error", 4: "broke a contract", 6: "past the time limit"}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def check_console(out, status):
    check(status == 1, "exit status %d, expected 1 (a test failed)" % status)
    lines = [l for l in out.replace("\r", "").split("\n") if l and not l.startswith("[VELL]")]
    check(len(lines) == len(CASES) + 1, "expected %d console lines, got:\n%s"
          % (len(CASES) + 1, "\n".join(lines)))
    for line, (name, code, failure, _) in zip(lines, CASES):
        if code == 0:
            check(re.fullmatch(r"ok +mod/tests/%s \([0-9.]+ s\)" % re.escape(name), line),
                  "console line for %s: %r" % (name, line))
        else:
            expected = r"FAIL +mod/tests/%s \([0-9.]+ s\): [^:]*%s[^:]*\(status %d\): %s" % (
                re.escape(name), MEANINGS[code], code, failure)
            check(re.fullmatch(expected, line), "console line for %s: %r" % (name, line))
    if lines:
        passed = sum(1 for c in CASES if c[1] == 0)
        summary = r"GameSim: %d tests: %d passed, %d failed \([0-9.]+ s\)" % (
            len(CASES), passed, len(CASES) - passed)
        check(re.fullmatch(summary, lines[-1]), "summary: %r" % lines[-1])


def check_junit(path):
    root = ET.parse(path).getroot()
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    if not check(root.tag == "testsuites" and len(suites) == 1, "expected one testsuite"):
        return
    suite = suites[0]
    failing = str(sum(1 for c in CASES if c[1] != 0))
    check(suite.get("tests") == str(len(CASES)) and suite.get("failures") == failing,
          "testsuite counts: tests=%s failures=%s" % (suite.get("tests"), suite.get("failures")))
    suite_time = float(suite.get("time"))
    cases = suite.findall("testcase")
    check([c.get("name") for c in cases] == ["mod/tests/" + c[0] for c in CASES],
          "testcase names: %s" % [c.get("name") for c in cases])
    for case, (name, code, failure, stopped) in zip(cases, CASES):
        time = float(case.get("time"))
        check(0 < time <= suite_time + 0.01, "%s: time %s outside the suite's %s"
              % (name, time, suite_time))
        if code == 6:
            check(time >= LIMIT, "%s ran %s s, less than its limit" % (name, time))
        element = case.find("failure")
        if code == 0:
            check(element is None, "%s passed but has a failure" % name)
        elif check(element is not None, "%s failed but has no failure" % name):
            check(re.fullmatch(failure, element.text or ""), "%s: failure text %r"
                  % (name, element.text))
            check(MEANINGS[code] in element.get("message", ""), "%s: failure message %r"
                  % (name, element.get("message")))
        out = case.findtext("system-out") or ""
        log = out.partition("== vell_native.log\n")[2]
        check(log.count("HadesModInit - ") == 1, "%s: system-out has no log of its own" % name)
        check(("HadesModStop" in log) == stopped, "%s: its log's stop line" % name)
    chatty = cases[0].findtext("system-out") or ""
    check(len(chatty.encode("utf-8")) < 2 * 3 * REPORTED_EDGE + 4096,
          "chatty.lua's system-out is %d bytes, more than the ends of its streams" % len(chatty))
    cuts = re.findall(r"\n\[GameSim: (\d+) bytes cut here; the whole text is in ([^\]\n]+)\]\n",
                      chatty)
    check([c[1].replace("\\", "/").split("/")[-1] for c in cuts] == ["stdout.txt", "stderr.txt"],
          "chatty.lua's system-out has no note of the cut in each stream: %s" % cuts)
    check(all(int(c[0]) > CHATTY_BYTES - 2 * REPORTED_EDGE - 8 for c in cuts),
          "chatty.lua's cuts: %s" % cuts)
    passing = cases[-1].findtext("system-out") or ""
    check("passing: player 2's hero is unit" in passing, "passing.lua's output is not in system-out")
    check("passing: markup <&\"> and a stray byte \ufffd" in passing,
          "passing.lua's markup and stray byte are not in system-out as printed")


def check_tap(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    check(lines[0] == "TAP version 13" and lines[1] == "1..%d" % len(CASES),
          "TAP header: %s" % lines[:2])
    results = [l for l in lines if re.match(r"(not )?ok \d+ - ", l)]
    check(len(results) == len(CASES), "TAP has %d results" % len(results))
    statuses = [int(m.group(1)) for m in re.finditer(r"^  status: (\d+)$", "\n".join(lines), re.M)]
    for k, (line, (name, code, failure, _)) in enumerate(zip(results, CASES), 1):
        verdict = "ok" if code == 0 else "not ok"
        check(line == "%s %d - mod/tests/%s" % (verdict, k, name), "TAP line %r" % line)
    check(statuses == [c[1] for c in CASES], "TAP statuses %s" % statuses)


def check_kept_logs(folder):
    for name, code, _, stopped in CASES:
        run = os.path.join(folder, name[:-4])
        log_path = os.path.join(run, "vell_native.log")
        if not check(os.path.isfile(log_path), "no log kept for %s" % name):
            continue
        with open(log_path, encoding="utf-8", errors="replace") as f:
            log = f.read()
        check(log.count("HadesModInit - ") == 1 and log.count("HadesModStart") == 1,
              "%s's log is not its run's alone:\n%s" % (name, log))
        check(("HadesModStop" in log) == stopped, "%s's log: its stop line" % name)
        if name == "chatty.lua":
            for stream in ("stdout.txt", "stderr.txt"):
                with open(os.path.join(run, stream), "rb") as f:
                    kept = f.read().count(CHATTY_LINE)
                check(kept == CHATTY_LINES, "chatty.lua's kept %s has %d of its %d lines"
                      % (stream, kept, CHATTY_LINES))
        check(not any(f.lower().endswith(".dll") for f in os.listdir(run)),
              "%s: the plug-in's copy was left in its folder" % name)


# What the kit holds, beside GameSim's game-module variants.
KIT_FILES = ["gamesim", "README.md", "GameSim.exe", "lua52.dll", "VellGame.dll", "SimGame.dll",
             "SimGameExports.dll", "versus/match.lua", "docs/library/VellGame.lua",
             "docs/library/Sim.lua", ".luacheckrc", ".luarc.json"]


def check_kit(kit, luacheck, mod_zip):
    for name in KIT_FILES:
        check(os.path.isfile(os.path.join(kit, name)), "the kit has no %s" % name)
    check(os.access(os.path.join(kit, "gamesim"), os.X_OK), "the kit's launcher is not executable")
    if mod_zip:
        with zipfile.ZipFile(mod_zip) as package:
            packaged = package.read("plugins/VellGame.dll")
        with open(os.path.join(kit, "VellGame.dll"), "rb") as f:
            check(f.read() == packaged, "the kit's VellGame.dll is not the mod package's")
    settings = os.path.join(kit, ".luarc.json")
    if os.path.isfile(settings):
        with open(settings, encoding="utf-8") as f:
            settings_read = json.load(f)
        # LuaLS takes a setting nested or as one dotted key.
        library = settings_read.get("workspace", {}).get("library",
                                                         settings_read.get("workspace.library", []))
        check(library and all(os.path.isdir(os.path.join(kit, d)) for d in library),
              ".luarc.json's workspace.library %s is not the kit's definitions" % library)
    if luacheck:
        lint = subprocess.run([luacheck, "--no-color", "--config", os.path.join(kit, ".luacheckrc"),
                               "mod"], cwd=HERE, stdout=subprocess.PIPE)
        check(lint.returncode == 0, "luacheck with the kit's .luacheckrc:\n%s"
              % lint.stdout.decode("utf-8", "replace"))
    # The launcher through a symbolic link (a link on PATH), and alone,
    # without the kit around it.
    elsewhere = tempfile.mkdtemp(prefix="gamesim link ")
    try:
        os.symlink(os.path.join(kit, "gamesim"), os.path.join(elsewhere, "gamesim"))
        help = subprocess.run([os.path.join(elsewhere, "gamesim"), "--help"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=120)
        check(help.returncode == 0 and b"Usage: GameSim.exe" in help.stdout,
              "the launcher through a link: status %d\n%s"
              % (help.returncode, help.stdout.decode("utf-8", "replace")))
        alone = os.path.join(elsewhere, "alone")
        os.makedirs(alone)
        shutil.copy2(os.path.join(kit, "gamesim"), alone)
        lone = subprocess.run([os.path.join(alone, "gamesim")], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
        said = lone.stderr.decode("utf-8", "replace")
        check(lone.returncode == 2 and said.startswith("gamesim: GameSim.exe is not in ")
              and said.count("\n") == 1,
              "the launcher without the kit: status %d, said %r" % (lone.returncode, said))
    finally:
        shutil.rmtree(elsewhere, ignore_errors=True)
    # With no script, GameSim plays the example match from the kit.
    match = subprocess.run([os.path.join(kit, "gamesim")], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
    out = match.stdout.decode("utf-8", "replace")
    check(match.returncode == 0 and "== summary: passed:" in out,
          "the kit's example match: status %d\n%s" % (match.returncode, out))


def processes_holding(marker):
    """The processes whose command line holds `marker`, each with it."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if marker in line:
            found[int(pid)] = line
    return found


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while not condition() and time.monotonic() < end:
        time.sleep(0.2)
    return condition()


def check_killed_runner(command, work):
    """A runner killed mid-run, as a CI step's timeout kills it, takes its runs
    with it: none plays on, and the step's output pipe reaches its end."""
    marker = "killed-runner-%d" % os.getpid()
    logs = os.path.join(work, marker)
    runner = subprocess.Popen(command + ["--time-limit", "0", "--keep-logs", logs, "--test",
                                         "mod/tests/looping.lua"],
                              cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL)
    try:
        # The run's plug-in has started and written its log: the run is
        # under way, not between its start and its joining the job.
        started = lambda: os.path.exists(os.path.join(logs, "looping", "vell_native.log"))
        if not check(wait_for(started, 60), "the runner did not start its run"):
            return
        for pid, line in processes_holding(marker).items():
            if "--test" in line:
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
        check(wait_for(lambda: not processes_holding(marker), 30),
              "a killed runner's run plays on: %s" % processes_holding(marker))
        try:
            runner.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            check(False, "a killed runner's output pipe is still held open")
    finally:
        for pid in processes_holding(marker):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        runner.kill()
        runner.wait()


# Tests whose names Windows takes for devices, and the folders they get.
DEVICE_NAMES = [("aux.lua", "aux_"), ("NUL.lua", "NUL_"), ("con.x.lua", "con_.x"),
                ("com1.lua", "com1_"), ("Lpt9.lua", "Lpt9_"), ("prn .lua", "prn _")]


def check_device_names(command, work):
    """Tests named as Windows devices run, each in a folder of its own."""
    tests = os.path.join(work, "device names")
    logs = os.path.join(work, "device logs")
    os.makedirs(tests)
    for name, _ in DEVICE_NAMES:
        with open(os.path.join(tests, name), "w") as f:
            f.write('print("ran %s")\n' % name)
    run = subprocess.run(command + ["--keep-logs", logs, "--test", tests], cwd=HERE,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=120)
    out = run.stdout.decode("utf-8", "replace")
    check(run.returncode == 0 and "%d tests: %d passed" % ((len(DEVICE_NAMES),) * 2) in out,
          "tests named as devices: status %d\n%s" % (run.returncode, out))
    for name, folder in DEVICE_NAMES:
        printed = os.path.join(logs, folder, "stdout.txt")
        if check(os.path.isfile(printed), "%s has no folder %s" % (name, folder)):
            with open(printed, encoding="utf-8", errors="replace") as f:
                check("ran " + name in f.read(), "%s/stdout.txt is not %s's" % (folder, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--kit")
    parser.add_argument("--luacheck")
    parser.add_argument("--mod-zip")
    parser.add_argument("command", nargs="*")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    kit = None
    command = args.command
    if args.kit:
        # A folder with a space and a letter of no single code page, as a
        # CI workspace may be; unpacked as a CI step would, keeping the
        # launcher's mode.
        kit = tempfile.mkdtemp(prefix="gamesim kit Zoë ")
        subprocess.run(["unzip", "-q", args.kit, "-d", kit], check=True)
        command = [os.path.join(kit, "gamesim")]
    reports = os.path.join(kit, "mod's reports") if kit else args.work
    junit = os.path.join(reports, "report.xml")
    tap = os.path.join(reports, "report.tap")
    logs = os.path.join(reports, "logs")
    try:
        run = subprocess.run(command + ["--time-limit", str(LIMIT), "--lua-path", "mod/src",
                                        "--test", "mod/tests", "--jobs", "4", "--junit", junit,
                                        "--tap", tap, "--keep-logs", logs],
                             cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, timeout=240)
        out = run.stdout.decode("utf-8", "replace")
        print(out)
        print(run.stderr.decode("utf-8", "replace"), file=sys.stderr)
        check_console(out, run.returncode)
        for path, checker in ((junit, check_junit), (tap, check_tap), (logs, check_kept_logs)):
            if check(os.path.exists(path), "%s was not written" % path):
                checker(path)
        check_killed_runner(command, args.work)
        check_device_names(command, args.work)
        if kit:
            check_kit(kit, args.luacheck, args.mod_zip)
    finally:
        if kit:
            if os.path.isdir(reports):
                shutil.copytree(reports, os.path.join(args.work, "reports"), dirs_exist_ok=True)
            env = dict(os.environ, WINEPREFIX=os.path.join(kit, "wineprefix"))
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
            shutil.rmtree(kit, ignore_errors=True)
    for failure in failures:
        print("check_runner: " + failure, file=sys.stderr)
    if not failures:
        print("check_runner: console, status, JUnit, TAP, kept logs and a killed runner as "
              "expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
