"""The window as a screen-reader user meets it: the AT-SPI tree of the real program (names, roles,
label relations, focus) and the keyboard path from the title field to a saved file.

Usage: window_test.py A11Y_DRIVER [unittest options, e.g. -k keyboard_path]
Needs a display, a private D-Bus session and the AT-SPI bus: run it as CTest does, under
dbus-run-session and xvfb-run, with the accessibility bridge on (no NO_AT_BRIDGE)."""

import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

import pyatspi

from session import (DIALOG_TITLE, FRAME_TITLE, LIMIT_LABEL, RESULT_LABEL, TITLE_LABEL, Driver,
                     Failure, activate, describe, find, focus_is_on, focused_node, key, nodes,
                     outline, search, showing, targets, text_of, type_text, wait_for, x_window,
                     x_window_gone)

DRIVER = None
# What the driver's site gives for "Alfa Beta" with a limit of 2.
RESULTS = ("Capítulo 12: Helena encontra a carta.\nCapítulo 13: Caetano volta à fazenda.\n"
           "Páginas\n\nCapítulo 14: a festa na cidade.\nPáginas\n\n")


class event_log:
    """The box's focus and caret events, in the order the bus delivered them."""

    def __init__(self):
        self.events = []
        pyatspi.Registry.registerEventListener(
            self.record, "object:state-changed:focused", "object:text-caret-moved",
            "object:text-changed:insert")

    def record(self, event):
        try:
            self.events.append((event.type, event.source.name, event.detail1))
        except Exception:  # the source went away meanwhile
            pass

    def close(self):
        pyatspi.Registry.deregisterEventListener(
            self.record, "object:state-changed:focused", "object:text-caret-moved",
            "object:text-changed:insert")


class window_case(unittest.TestCase):
    driver_options = ()

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="a11y-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.driver = Driver(DRIVER, self.workdir, *self.driver_options)
        self.addCleanup(self.stop_driver)
        self.app = self.driver.application()
        self.frame = wait_for("the frame", lambda: find(self.app, pyatspi.ROLE_FRAME, FRAME_TITLE))
        self.window = x_window(FRAME_TITLE)
        activate(self.window)  # what a window manager does with a new window

    def stop_driver(self):
        status = self.driver.close()
        # Under the sanitizers a leak or a bad access shows here.
        self.assertEqual(status, 0, "the program ended badly:\n" + self.driver.errors())

    def labelled_control(self, label_text, role=pyatspi.ROLE_TEXT):
        label = find(self.frame, pyatspi.ROLE_LABEL, label_text)
        self.assertIsNotNone(label, "no label " + repr(label_text))
        controls = targets(label, pyatspi.RELATION_LABEL_FOR)
        self.assertEqual(len(controls), 1, "label %r is for %s" % (label_text, controls))
        control = controls[0]
        self.assertEqual(control.getRole(), role, describe(control))
        self.assertEqual([l.name for l in targets(control, pyatspi.RELATION_LABELLED_BY)],
                         [label_text])
        return control

    def focus_is_on(self, name, role=pyatspi.ROLE_TEXT):
        focus_is_on(self.app, name, role)

    def search(self, title, limit):
        search(self.app, title, limit)

    def results_box(self):
        return wait_for("the results box showing",
                        lambda: showing(self.labelled_control(RESULT_LABEL)) and
                        self.labelled_control(RESULT_LABEL))


class input_view(window_case):
    def test_every_field_and_the_box_are_named_after_their_labels(self):
        # Names for tools that read names alone; relations for screen readers that follow them.
        for label in (TITLE_LABEL, LIMIT_LABEL, RESULT_LABEL):
            self.assertEqual(self.labelled_control(label).name, label)
        box = self.labelled_control(RESULT_LABEL)
        self.assertEqual(box.parent.getRole(), pyatspi.ROLE_SCROLL_PANE)
        self.assertFalse(showing(box))
        self.assertTrue(box.getState().contains(pyatspi.STATE_MULTI_LINE))
        self.assertFalse(box.getState().contains(pyatspi.STATE_EDITABLE))

        button = find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Pesquisar")
        self.assertIsNotNone(button)
        shown = [describe(node) for node in nodes(self.frame)
                 if showing(node) and node.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT,
                                                         pyatspi.ROLE_PUSH_BUTTON)]
        self.assertEqual(shown, ["label %r" % TITLE_LABEL, "text %r" % TITLE_LABEL,
                                 "label %r" % LIMIT_LABEL, "text %r" % LIMIT_LABEL,
                                 "push button 'Pesquisar'"])
        self.focus_is_on(TITLE_LABEL)


class keyboard_path(window_case):
    def test_from_the_title_field_to_a_saved_file(self):
        log = event_log()
        self.addCleanup(log.close)
        self.search("Alfa Beta", "2")
        box = self.results_box()
        self.focus_is_on(RESULT_LABEL)
        wait_for("the results in the box", lambda: text_of(box) == RESULTS)
        self.assertEqual(box.queryText().caretOffset, 0)

        # A screen reader keeps only an object's latest caret move; the box's last one must come
        # after its last focus notification, or the reader reaches the box silently.
        def box_events():
            return [e for e in log.events if e[1] == RESULT_LABEL]
        wait_for("the box's caret to move after its focus change",
                 lambda: box_events() and box_events()[-1][0] == "object:text-caret-moved", 5)
        kinds = [e[0] for e in box_events()]
        last_focus = max(i for i, kind in enumerate(kinds) if kind.endswith("focused"))
        self.assertIn("object:text-changed:insert", kinds)
        self.assertIn("object:text-caret-moved", kinds[last_focus:], kinds)

        key("ctrl+Return")
        prompt = x_window(DIALOG_TITLE)
        activate(prompt)
        dialog = wait_for("the prompt on the bus",
                          lambda: find(self.app, pyatspi.ROLE_DIALOG, DIALOG_TITLE))
        self.assertTrue(find(dialog, pyatspi.ROLE_LABEL, "Digite o nome do arquivo"))
        wait_for("the focus in the prompt's field", lambda: (
            focused_node(self.app).getRole() == pyatspi.ROLE_TEXT and
            dialog in _ancestors(focused_node(self.app))))
        type_text("resumo")
        key("Return")
        x_window_gone(prompt)

        confirmation = x_window(DIALOG_TITLE)
        activate(confirmation)
        # GTK names a message box after its kind ("Information"); its words are in a label.
        alert = wait_for("the confirmation on the bus",
                         lambda: find(self.app, pyatspi.ROLE_ALERT),
                         explain=lambda: outline(self.app))
        self.assertTrue(find(alert, pyatspi.ROLE_LABEL, "Texto salvo com sucesso!"))
        self.focus_is_on("OK", pyatspi.ROLE_PUSH_BUTTON)
        key("Return")
        x_window_gone(confirmation)

        with open(os.path.join(self.workdir, "txts", "resumo.txt"), encoding="utf-8") as saved:
            self.assertEqual(saved.read(), RESULTS)
        activate(self.window)
        self.focus_is_on(RESULT_LABEL)


def _ancestors(node):
    while node is not None:
        yield node
        node = node.parent


class failed_search(window_case):
    def check_focus_on_the_empty_box(self, report):
        box = self.results_box()
        self.focus_is_on(RESULT_LABEL)
        wait_for("the failure report", lambda: report in self.driver.errors())
        time.sleep(0.5)  # anything the run still did would have arrived by now
        self.assertEqual(text_of(box), "")
        self.assertEqual(focused_node(self.app), box)


class unreadable_limit(failed_search):
    def test_leaves_the_focus_on_the_empty_box(self):
        self.search("Alfa Beta", "2.5")
        self.check_focus_on_the_empty_box("limite de páginas inválido")


class unreachable_site(failed_search):
    driver_options = ("--closed-site",)

    def test_leaves_the_focus_on_the_empty_box(self):
        self.search("Alfa Beta", "2")
        self.check_focus_on_the_empty_box("Couldn't connect to server")


def time_limit(signum, frame):
    raise Failure("the test ran out of time")


if __name__ == "__main__":
    DRIVER = os.path.abspath(sys.argv.pop(1))
    signal.signal(signal.SIGALRM, time_limit)
    signal.alarm(120)
    unittest.main(verbosity=2)
