"""Records what the Orca screen reader says while the real window is used from the keyboard alone,
over the path that window_test.py checks: a search that succeeds (also against a slow site), two
that fail, and saving the results. Run through scripts/orca-speech, which sets up the session.

Usage: orca_speech.py A11Y_DRIVER OUTPUT_DIR
Writes OUTPUT_DIR/speech.txt (what Orca said after each step) and OUTPUT_DIR/orca-debug.log.
Orca speaks through a speech server that only logs, so neither sound nor speech-dispatcher is
needed: every utterance is in its debug log as "SPEECH OUTPUT: '...'"."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

FIRST_LINE = "Capítulo 12: Helena encontra a carta."


def run_orca(debug_log, prefs_dir):
    """Orca itself, in this process: its debug log line-buffered (Orca leaves it unflushed when
    it is stopped) and a speech server that speaks nowhere."""
    import builtins
    import runpy
    import types

    real_open = builtins.open

    def debug_log_line_buffered(file, mode="r", *args, **kwargs):
        if file == debug_log:
            return real_open(file, mode, 1)
        return real_open(file, mode, *args, **kwargs)
    builtins.open = debug_log_line_buffered

    from orca import settings, speechserver

    class log_only(speechserver.SpeechServer):
        server = None

        @staticmethod
        def getFactoryName():
            return "log only"

        @staticmethod
        def getSpeechServers():
            return [log_only.getSpeechServer()]

        @staticmethod
        def getSpeechServer(info=None):
            if log_only.server is None:
                log_only.server = log_only()
            return log_only.server

        def getInfo(self):
            return ["log only", "log-only"]

        def getVoiceFamilies(self):
            return []

    module = types.ModuleType("log_only_speech")
    module.SpeechServer = log_only
    sys.modules["log_only_speech"] = module
    settings.speechServerFactory = "log_only_speech"
    sys.argv = ["orca", "--user-prefs", prefs_dir, "--debug-file", debug_log]
    runpy.run_path("/usr/bin/orca", run_name="__main__")


class speech_record:
    def __init__(self, debug_log):
        self.debug_log = debug_log
        self.offset = 0
        self.steps = []
        self.workdirs = []

    def said_since_last_step(self):
        with open(self.debug_log, encoding="utf-8", errors="replace") as log:
            log.seek(self.offset)
            text = log.read()
            self.offset = log.tell()
        return [match.group(1) for match in
                re.finditer(r"SPEECH OUTPUT: '(.*?)' ?\{", text, flags=re.S)]

    def step(self, name):
        """Files what Orca said since the last step under this step's name, once Orca has been
        quiet for a while: it speaks some time after the events reach it, later on a busy machine."""
        deadline = time.monotonic() + 20
        size, quiet_since = -1, time.monotonic()
        while time.monotonic() < deadline:
            now_size = os.path.getsize(self.debug_log)
            if now_size != size:
                size, quiet_since = now_size, time.monotonic()
            elif time.monotonic() - quiet_since > 2:
                break
            time.sleep(0.2)
        self.steps.append((name, self.said_since_last_step()))

    def transcript(self):
        lines = []
        for name, utterances in self.steps:
            lines.append("== " + name)
            lines += ["   " + repr(utterance) for utterance in utterances]
        return "\n".join(lines) + "\n"

    def said_after(self, name):
        return [said for step, utterances in self.steps if step == name for said in utterances]


def walk(driver_program, record, scenario, options, limit, save):
    from session import (DIALOG_TITLE, FRAME_TITLE, RESULT_LABEL, Driver, activate, focus_is_on,
                         focused_node, key, search, text_of, type_text, wait_for, x_window,
                         x_window_gone)
    workdir = tempfile.mkdtemp(prefix="orca-speech-")
    record.workdirs.append(workdir)
    driver = Driver(driver_program, workdir, *options)
    try:
        app = driver.application()
        activate(x_window(FRAME_TITLE))
        record.step(scenario + ": window shown")
        search(app, "Alfa Beta", limit)
        focus_is_on(app, RESULT_LABEL)  # answered only once the run has ended
        wait_for("the results or a failure", lambda: text_of(focused_node(app)) or driver.errors())
        record.step(scenario + ": after Space on Pesquisar")
        if save:
            key("ctrl+Return")
            prompt = x_window(DIALOG_TITLE)
            record.step(scenario + ": after Ctrl+Enter")
            type_text("resumo")
            key("Return")
            x_window_gone(prompt)
            confirmation = x_window(DIALOG_TITLE)
            record.step(scenario + ": after typing a name and Enter")
            key("Return")
            x_window_gone(confirmation)
            record.step(scenario + ": after Enter on the confirmation")
    except BaseException:
        traceback.print_exc()  # closing may fail as well, and would hide this
        driver.close()
        raise
    driver.close()


def main():
    driver_program, out_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(out_dir, exist_ok=True)
    debug_log = os.path.join(out_dir, "orca-debug.log")
    open(debug_log, "w").close()
    prefs_dir = tempfile.mkdtemp(prefix="orca-prefs-")
    helpers = []
    record = speech_record(debug_log)
    try:
        helpers.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
        helpers.append(subprocess.Popen(
            [sys.executable, __file__, "--orca", debug_log, prefs_dir],
            stdout=open(os.path.join(out_dir, "orca.out"), "w"), stderr=subprocess.STDOUT))
        deadline = time.monotonic() + 60
        while "Screen reader on" not in open(debug_log, errors="replace").read():
            if time.monotonic() > deadline or helpers[-1].poll() is not None:
                sys.exit("Orca did not start; see " + debug_log)
            time.sleep(0.5)
        record.step("Orca started")

        walk(driver_program, record, "successful search", (), "2", save=True)
        walk(driver_program, record, "successful search, 8 s fetch", ("--delay", "8000"), "2",
             save=False)
        walk(driver_program, record, "unreadable limit", (), "2.5", save=False)
        walk(driver_program, record, "unreachable site", ("--closed-site",), "2", save=False)
    finally:
        for helper in reversed(helpers):
            helper.terminate()
            try:
                helper.wait(timeout=10)
            except subprocess.TimeoutExpired:
                helper.kill()
        for workdir in record.workdirs + [prefs_dir]:
            shutil.rmtree(workdir, ignore_errors=True)

    transcript = record.transcript()
    with open(os.path.join(out_dir, "speech.txt"), "w") as out:
        out.write(transcript)
    print(transcript)

    missing = []
    for scenario, expected in (("successful search", ["Resultados", FIRST_LINE]),
                               ("successful search, 8 s fetch", ["Resultados", FIRST_LINE]),
                               ("unreadable limit", ["Resultados"]),
                               ("unreachable site", ["Resultados"])):
        said = " ".join(record.said_after(scenario + ": after Space on Pesquisar"))
        missing += ["%s: %r" % (scenario, words) for words in expected if words not in said]
    if missing:
        print("Orca did not say, after the search:\n  " + "\n  ".join(missing))
        sys.exit(1)
    print("Orca announced the box after every search, and its first line after a successful one.")


if __name__ == "__main__":
    if sys.argv[1] == "--orca":
        run_orca(sys.argv[2], sys.argv[3])
    else:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        main()
