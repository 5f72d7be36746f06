"""The program's window as assistive tools meet it: read through the AT-SPI bus, driven with real
keys (xdotool, XTEST) from outside the process. Shared by window_test.py and orca_speech.py.

Every wait here has a limit: a window that stops answering fails the run instead of hanging it."""

import os
import signal
import subprocess
import time

import pyatspi
from gi.repository import GLib

FRAME_TITLE = "Tivarosa Por Brindaleu"
DIALOG_TITLE = "Salvar texto"
TITLE_LABEL = "Digite o texto a pesquisar:"
LIMIT_LABEL = "Digite o limite de páginas a pesquisar:"
RESULT_LABEL = "Resultados:"
# One AT-SPI call may wait this long; the program does not answer while a search runs.
pyatspi.setTimeout(2000, 15000)


class Failure(Exception):
    pass


def wait_for(what, condition, limit=30.0, explain=None):
    """Polls `condition` until it gives something true; calls that fail count as not yet.
    `explain` adds what the state was to the failure."""
    deadline = time.monotonic() + limit
    while True:
        pump()
        try:
            result = condition()
            if result:
                return result
        except Exception:  # the bus or the program may not answer yet
            pass
        if time.monotonic() > deadline:
            detail = ""
            if explain:
                try:
                    detail = "\n" + explain()
                except Exception as error:
                    detail = "\n(%s)" % error
            raise Failure("gave up waiting for " + what + detail)
        time.sleep(0.1)


def pump():
    """Takes in what the bus has sent: events, and the changes that keep pyatspi's cache true."""
    while GLib.MainContext.default().iteration(False):
        pass


def run(*command, limit=10):
    return subprocess.run(command, check=True, timeout=limit, capture_output=True,
                          text=True).stdout


# Keys go to the X input focus; with no window manager the test gives the focus itself, as a
# window manager does when a window appears.
def key(*names):
    run("xdotool", "key", "--delay", "50", *names)


def type_text(text):
    run("xdotool", "type", "--delay", "30", text)


def x_window(title):
    found = wait_for("a window titled " + repr(title), lambda: run(
        "xdotool", "search", "--onlyvisible", "--name", "^%s$" % title).split())
    return found[0]


def x_window_gone(window):
    def gone():
        listed = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                                timeout=10, capture_output=True, text=True).stdout.split()
        return window not in listed
    wait_for("window %s to close" % window, gone)


def activate(window):
    run("xdotool", "windowfocus", "--sync", window)


class Driver:
    """tests/a11y-driver: the real window against a loopback site, in a directory of its own."""

    def __init__(self, program, workdir, *options):
        self.workdir = workdir
        self.out = open(os.path.join(workdir, "driver.out"), "w")
        self.err = open(os.path.join(workdir, "driver.err"), "w")
        self.process = subprocess.Popen([program, *options], cwd=workdir, stdout=self.out,
                                        stderr=self.err, start_new_session=True)
        self.pid = self.process.pid

    def output(self):
        with open(os.path.join(self.workdir, "driver.out")) as out:
            return out.read()

    def errors(self):
        with open(os.path.join(self.workdir, "driver.err")) as err:
            return err.read()

    def close(self, limit=10):
        """Asks the program to close its window; returns its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(self.pid, signal.SIGKILL)
            self.process.wait(timeout=limit)
            raise Failure("the program did not end after SIGTERM")
        finally:
            self.out.close()
            self.err.close()

    def application(self):
        def found():
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == self.pid:
                    return app
            return None
        return wait_for("the program on the AT-SPI bus", found)


def nodes(root):
    yield root
    for child in root:
        if child is not None:
            yield from nodes(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def focused_node(app):
    for node in nodes(app):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def focus_is_on(app, name, role=pyatspi.ROLE_TEXT):
    def there():
        node = focused_node(app)
        return node is not None and node.getRole() == role and node.name == name
    wait_for("the focus on %r" % name, there, explain=lambda: outline(app))


def search(app, title, limit):
    """Types into both fields and presses the button, all from the keyboard, as far as the press."""
    focus_is_on(app, TITLE_LABEL)
    type_text(title)
    key("Tab")
    focus_is_on(app, LIMIT_LABEL)
    type_text(limit)
    key("Tab")
    focus_is_on(app, "Pesquisar", pyatspi.ROLE_PUSH_BUTTON)
    key("space")


def find(root, role, name=None):
    for node in nodes(root):
        if node.getRole() == role and (name is None or node.name == name):
            return node
    return None


def targets(node, relation_type):
    result = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == relation_type:
            result += [relation.getTarget(i) for i in range(relation.getNTargets())]
    return result


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def outline(root):
    """The tree under `root`, one node a line, for failure messages."""
    lines = []

    def walk(node, depth):
        state = node.getState()
        marks = [mark for mark, on in (("showing", state.contains(pyatspi.STATE_SHOWING)),
                                       ("focused", state.contains(pyatspi.STATE_FOCUSED))) if on]
        lines.append("  " * depth + describe(node) + (" [%s]" % ", ".join(marks) if marks else ""))
        for child in node:
            if child is not None:
                walk(child, depth + 1)
    walk(root, 0)
    return "\n".join(lines)


def describe(node):
    if node is None:
        return "nothing"
    return "%s %r" % (node.getRoleName(), node.name)
