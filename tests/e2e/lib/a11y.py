#!/usr/bin/python3
"""Plays a user's clicks on a running app through its accessibility tree, the way assistive tools reach it; the
only way to drive the build users get, which allows no automation.

  a11y.py APPLICATION STEP...

A step is `press:ROLE:NAME` (the element's first action: press, click, select) or `wait:ROLE:NAME` (only that
it appears), with ROLE as AT-SPI names it ("push button", "radio button", "file chooser"). Each step waits up
to 15 s for an element of that role and exact name. Exits 0 when every step is done, else 1 naming the step.
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)
STEP_TIMEOUT = 15.0


def applications(name):
    """The registered applications of that name: an instance that is ending may still be listed beside the new one."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == name:
                yield app
        except gi.repository.GLib.Error:
            pass  # an application that went away while the list was read


def nodes(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child)


def find(app_name, role, name):
    end = time.monotonic() + STEP_TIMEOUT
    while time.monotonic() < end:
        for app in applications(app_name):
            try:
                for node in nodes(app):
                    try:
                        if node.get_role_name() == role and (node.get_name() or "") == name:
                            return node
                    except gi.repository.GLib.Error:
                        pass  # an element that went away while the tree was read
            except gi.repository.GLib.Error:
                pass  # a part of the tree, or the whole of an ending instance, that went away while it was read
        time.sleep(0.2)
    return None


def main(argv):
    app_name, steps = argv[1], argv[2:]
    for step in steps:
        kind, role, name = step.split(":", 2)
        node = find(app_name, role, name)
        if node is None:
            print(f"a11y: no {role} named {name!r} in {app_name} ({step})", file=sys.stderr)
            return 1
        if kind == "press":
            node.get_action_iface().do_action(0)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
