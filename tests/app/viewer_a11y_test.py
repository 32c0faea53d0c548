#!/usr/bin/python3
"""The viewer as a keyboard user and a screen reader meet it: tarvo-bmp under
Xvfb with openbox, its accessible tree read over AT-SPI (the accessibility
bus this test starts), and every command run by keys alone, synthesised
through that bus; Qt's own file dialogs are answered by typing a name.

  viewer_a11y_test.py TARVO_BMP

Started bare, it runs itself again inside xvfb-run and dbus-run-session, so
that the display, the session bus and the accessibility bus are its own."""

import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

INNER = "TARVO_A11Y_INNER"
if __name__ == "__main__" and os.environ.get(INNER) != "1":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(subprocess.call(
        ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "dbus-run-session", "--",
         "/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:],
        env=dict(os.environ, **{INNER: "1"})))

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
TITLE = "Tarvo BMP V3.0b"
# How long a step may take before the test gives up: a guard against a
# hang, far beyond what a loaded machine needs.
PATIENCE = float(os.environ.get("TARVO_A11Y_PATIENCE", 1200))

# X keysyms.
TAB, RETURN, KP_ENTER, ESCAPE, SPACE = 0xFF09, 0xFF0D, 0xFF8D, 0xFF1B, 0x20
F10, PAGE_UP, PAGE_DOWN, DOWN = 0xFFC7, 0xFF55, 0xFF56, 0xFF54
SHIFT, CONTROL, ALT = 1 << 0, 1 << 2, 1 << 3  # modifier masks (Alt is Mod1)


def rle_file(width, height, palette, index):
    """A compressed picture of one palette index, each row one run."""
    head = b"RL\0\0" + struct.pack("<4H", width, height, len(palette), 0)
    body = b"".join(struct.pack("<H", w) for w in palette)
    return head + body + bytes((0xFE, index, width)) * height


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, condition):
    """Runs the event loop until condition() holds; its last value."""
    deadline = time.monotonic() + PATIENCE
    while True:
        pump()
        try:
            value = condition()
        except GLib.GError:
            value = None  # an object that went away while it was read
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.05)


def press(keysym, modifiers=0):
    if modifiers:
        pyatspi.Registry.generateKeyboardEvent(modifiers, None, pyatspi.KEY_LOCKMODIFIERS)
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    if modifiers:
        pyatspi.Registry.generateKeyboardEvent(modifiers, None, pyatspi.KEY_UNLOCKMODIFIERS)


def type_text(text):
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)


def states(accessible):
    return set(accessible.getState().getStates())


def descendants(root):
    found = []
    for child in root:
        if child is not None:
            found.append(child)
            found += descendants(child)
    return found


def extents(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.width, box.height


class Viewer(unittest.TestCase):
    """One program, driven step by step: the tests run in their names' order."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarvo-a11y-")
        cls.pictures = os.path.join(cls.work, "pictures")
        os.makedirs(cls.pictures)
        for name, index in (("a.bmp", 1), ("b.bmp", 2)):
            with open(os.path.join(cls.pictures, name), "wb") as f:
                f.write(rle_file(40, 30, [0x0000, 0xF800, 0x07E0], index))
        # The desktop's opener (xdg-open, which Qt asks to open the About
        # box's address) is one that writes the address down.
        cls.opened = os.path.join(cls.work, "opened-url")
        tools = os.path.join(cls.work, "bin")
        os.makedirs(tools)
        opener = os.path.join(tools, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % cls.opened)
        os.chmod(opener, stat.S_IRWXU)

        # The accessibility bus: pyatspi asked the session bus for it on
        # import, which started at-spi-bus-launcher (and the registry) in
        # this session; a second launcher here would set up a second bus.
        # The window manager is awaited before the program starts, so that
        # it is the one that gives the window the focus.
        cls.helpers = [subprocess.Popen(["openbox"], stderr=subprocess.DEVNULL)]
        wait_for("openbox", lambda: b"window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True).stdout)
        cls.events = []
        cls.focused = None
        cls.listener = cls.record
        pyatspi.Registry.registerEventListener(
            cls.listener, "object:state-changed:checked", "object:property-change:accessible-name",
            "object:state-changed:focused")

        home = os.path.join(cls.work, "home")
        os.makedirs(home)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1", HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), LC_ALL="C.UTF-8",
                   PATH=tools + os.pathsep + os.environ.get("PATH", ""))
        env.pop("XDG_CURRENT_DESKTOP", None)
        # Under AddressSanitizer a leak report at exit would replace the exit
        # code that the Exit step checks; the viewer's leaks are the QtTest
        # suites' to find, which run it in their own process.
        # And on X11, libxkbcommon-x11 hands strndup a keymap name that is
        # not NUL-terminated within its length, which strict string checks
        # report inside the library before our code runs; the viewer's own
        # string use is checked by the suites on the offscreen platform.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") +
                               ":detect_leaks=0:strict_string_checks=0")
        cls.program = subprocess.Popen([PROGRAM], cwd=cls.pictures, env=env)
        cls.app = wait_for("the viewer on the accessibility bus", cls.find_app)
        cls.frame = wait_for("the main window", lambda: cls.find(
            lambda a: a.getRole() == pyatspi.ROLE_FRAME and a.name == TITLE))
        # The window has the keyboard once it is active and a control in it
        # has the focus.
        wait_for("the window to be active",
                 lambda: pyatspi.STATE_ACTIVE in states(cls.frame) and cls.focus_name())

    @classmethod
    def tearDownClass(cls):
        pyatspi.Registry.deregisterEventListener(
            cls.listener, "object:state-changed:checked", "object:property-change:accessible-name",
            "object:state-changed:focused")
        if cls.program.poll() is None:
            cls.program.kill()
            cls.program.wait()
        for helper in cls.helpers:
            helper.terminate()
            helper.wait()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def record(cls, event):
        cls.events.append((event.type, event.source_name, event.detail1))
        if event.type == "object:state-changed:focused" and event.detail1 == 1:
            cls.focused = event.source

    @classmethod
    def find_app(cls):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == "tarvo-bmp":
                return app
        return None

    @classmethod
    def find(cls, predicate, root=None):
        return pyatspi.findDescendant(root or cls.app, predicate)

    @classmethod
    def focus_name(cls):
        pump()
        if cls.focused is None:
            # No focus event yet (the first may come before the listener
            # reaches the program): asked of the tree.
            cls.focused = cls.find(lambda a: pyatspi.STATE_FOCUSED in states(a))
        return cls.focused.name if cls.focused is not None else None

    def control(self, role, name, root=None):
        found = self.find(lambda a: a.getRole() == role and a.name == name, root)
        self.assertIsNotNone(found, "no %s named %r" % (role, name))
        return found

    def picture_area(self):
        return self.find(lambda a: a.getRole() == pyatspi.ROLE_IMAGE, self.frame)

    def panels(self):
        bar = self.find(lambda a: a.getRole() == pyatspi.ROLE_STATUS_BAR, self.frame)
        return [a.name for a in descendants(bar) if a.getRole() == pyatspi.ROLE_LABEL]

    def lamp(self):
        return self.find(lambda a: a.name == "Compressed" and a.getRole() != pyatspi.ROLE_LABEL,
                         self.frame)

    def menu(self, name):
        bar = self.find(lambda a: a.getRole() == pyatspi.ROLE_MENU_BAR, self.frame)
        return [m for m in bar if m.name == name][0][0]

    def tab_to(self, name, backwards=False):
        """Tab (or Shift+Tab) until `name` has the focus; the names passed."""
        passed = []
        for _ in range(12):
            if self.focus_name() == name:
                return passed
            before = self.focused
            press(TAB, SHIFT if backwards else 0)
            wait_for("the focus to move", lambda: self.focused is not before)
            passed.append(self.focus_name())
        self.fail("Tab never reached %r: %r" % (name, passed))

    def dialog(self, name):
        return wait_for("the %r dialog" % name, lambda: self.find(
            lambda a: a.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME) and
            a.name == name and pyatspi.STATE_ACTIVE in states(a)))

    def answer_file_dialog(self, title, name):
        """Types `name` into Qt's file dialog over what it proposes, then Return."""
        dialog = self.dialog(title)
        field = wait_for("the file name field", lambda: self.find(
            lambda a: a.getRole() == pyatspi.ROLE_TEXT and pyatspi.STATE_FOCUSED in states(a),
            dialog))
        press(ord("a"), CONTROL)
        type_text(name)
        wait_for("the typed name", lambda: field.queryText().getText(0, -1) == name)
        press(RETURN)
        wait_for("the dialog to close", lambda: pyatspi.STATE_SHOWING not in states(dialog)
                 or self.focus_name() not in (None, name))
        self.back_in_window()

    def back_in_window(self):
        """Waits for the main window to have the keyboard again after a
        dialog."""
        wait_for("the main window active again",
                 lambda: pyatspi.STATE_ACTIVE in states(self.frame))

    def test_1_tree_at_start(self):
        push = pyatspi.ROLE_PUSH_BUTTON
        for name, enabled in (("Open", True), ("Save RLE", False), ("Save BMP", False),
                              ("Zoom out", False), ("Zoom in", False)):
            with self.subTest(name):
                self.assertEqual(pyatspi.STATE_SENSITIVE in states(self.control(push, name)),
                                 enabled)
        box = self.control(pyatspi.ROLE_CHECK_BOX, "Trasparent")
        self.assertNotIn(pyatspi.STATE_CHECKED, states(box))
        self.assertNotIn(pyatspi.STATE_SENSITIVE, states(box))
        self.control(pyatspi.ROLE_LABEL, "Compressed")
        # The lamp: a check box that takes no input, lit or not.
        lamp = self.lamp()
        self.assertIsNotNone(lamp, "the lamp has no name")
        self.assertEqual(lamp.getRole(), pyatspi.ROLE_CHECK_BOX)
        self.assertIn(pyatspi.STATE_READ_ONLY, states(lamp))
        self.assertNotIn(pyatspi.STATE_FOCUSABLE, states(lamp))
        self.assertNotIn(pyatspi.STATE_CHECKED, states(lamp))
        area = self.picture_area()
        self.assertEqual(area.name, "No picture")
        self.assertIn(pyatspi.STATE_FOCUSABLE, states(area))
        self.assertEqual(len(self.panels()), 2)
        bar = self.find(lambda a: a.getRole() == pyatspi.ROLE_MENU_BAR, self.frame)
        menus = {m.name: [i.name for i in m[0] if i.getRole() == pyatspi.ROLE_MENU_ITEM]
                 for m in bar}
        self.assertEqual(menus, {
            "File": ["Open", "Save As RLE (Tarvo compressed)", "Save As BMP (Windows standard)",
                     "Exit"],
            "Help": ["About"]})
        # Nothing in the window without a name, but the containers.
        unnamed = [a.getRoleName() for a in descendants(self.frame)
                   if not a.name and a.getRole() in (
                       push, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_IMAGE, pyatspi.ROLE_MENU,
                       pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_LINK)]
        self.assertEqual(unnamed, [])

    def test_2_open_by_keys(self):
        self.assertEqual(self.focus_name(), "Open")
        del self.events[:]
        press(SPACE)
        self.answer_file_dialog("Open", "a.bmp")
        lamp = self.lamp()
        wait_for("the lamp to light", lambda: pyatspi.STATE_CHECKED in states(lamp))
        self.assertIn(("object:state-changed:checked", "Compressed", 1), self.events)
        self.assertEqual(self.frame.name, TITLE + " - a.bmp")
        self.assertEqual(self.picture_area().name, "a.bmp, 40 × 30 pixels")
        self.assertEqual(self.panels(), [os.path.join(self.pictures, "a.bmp"),
                                         "Image 40x30  3 colors"])
        wait_for("the focus back on Open", lambda: self.focus_name() == "Open")

    def test_3_tab_order(self):
        self.tab_to("Open")
        order = ["Save RLE", "Save BMP", "Zoom out", "Zoom in", "Trasparent",
                 "a.bmp, 40 × 30 pixels", "Open"]
        self.assertEqual([self.step_tab() for _ in order], order)

    def step_tab(self):
        before = self.focused
        press(TAB)
        wait_for("the focus to move", lambda: self.focused is not before)
        return self.focus_name()

    def test_4_zoom_and_transparency_by_keys(self):
        area = self.picture_area()
        self.assertEqual(extents(area), (40, 30))
        # Space presses the focused button: it zooms and does not step to
        # the folder's next picture.
        self.tab_to("Zoom in")
        press(SPACE)
        wait_for("the area to double", lambda: extents(area) == (80, 60))
        self.assertEqual(self.frame.name, TITLE + " - a.bmp")
        self.tab_to("Zoom out", backwards=True)
        press(RETURN)
        wait_for("the area to halve", lambda: extents(area) == (40, 30))
        self.tab_to("Trasparent")
        box = self.focused
        press(SPACE)
        wait_for("the box checked", lambda: pyatspi.STATE_CHECKED in states(box))
        press(KP_ENTER)
        wait_for("the box unchecked", lambda: pyatspi.STATE_CHECKED not in states(box))
        press(RETURN)
        wait_for("the box checked", lambda: pyatspi.STATE_CHECKED in states(box))
        press(SPACE)
        wait_for("the box unchecked", lambda: pyatspi.STATE_CHECKED not in states(box))

    def test_5_folder_keys(self):
        # Page Down and Page Up work wherever the focus is; Space on the
        # picture steps too.
        self.assertEqual(self.focus_name(), "Trasparent")
        press(PAGE_DOWN)
        wait_for("b.bmp", lambda: self.frame.name == TITLE + " - b.bmp")
        press(PAGE_UP)
        wait_for("a.bmp", lambda: self.frame.name == TITLE + " - a.bmp")
        self.tab_to("a.bmp, 40 × 30 pixels")
        press(SPACE)
        wait_for("b.bmp", lambda: self.frame.name == TITLE + " - b.bmp")
        self.assertEqual(self.picture_area().name, "b.bmp, 40 × 30 pixels")
        press(PAGE_UP)
        wait_for("a.bmp", lambda: self.frame.name == TITLE + " - a.bmp")

    def test_6_saves_by_keys(self):
        del self.events[:]
        self.tab_to("Save RLE")
        press(RETURN)
        self.answer_file_dialog("Save As", "out-rle.bmp")
        wait_for("the RLE save's message", lambda: self.panels()[0] == "Image saved as RLE")
        self.assertIn(("object:property-change:accessible-name", "Image saved as RLE", 0),
                      self.events)
        with open(os.path.join(self.pictures, "out-rle.bmp"), "rb") as f:
            self.assertEqual(f.read(2), b"RL")
        wait_for("the focus back on Save RLE", lambda: self.focus_name() == "Save RLE")
        self.tab_to("Save BMP")
        press(SPACE)
        self.answer_file_dialog("Save As", "out-bmp.bmp")
        wait_for("the BMP save's message", lambda: self.panels()[0] == "Image saved as BMP")
        with open(os.path.join(self.pictures, "out-bmp.bmp"), "rb") as f:
            self.assertEqual(f.read(2), b"BM")

    def test_7_menus_by_keys(self):
        # F10 opens "File"; Down walks it; Escape closes it, and again
        # leaves the menu bar.
        popup = self.menu("File")
        press(F10)
        wait_for("the File menu", lambda: pyatspi.STATE_SHOWING in states(popup))
        press(DOWN)
        wait_for("the first item", lambda: self.focus_name() == "Open")
        press(DOWN)
        wait_for("the next item", lambda: self.focus_name() == "Save As RLE (Tarvo compressed)")
        press(ESCAPE)
        wait_for("the menu closed", lambda: pyatspi.STATE_SHOWING not in states(popup))
        press(ESCAPE)
        wait_for("the focus back", lambda: self.focus_name() == "Save BMP")
        # Alt+F and the item's letter: Save As RLE, whose dialog Escape
        # closes without saving.
        press(ord("f"), ALT)
        wait_for("the File menu", lambda: self.focus_name() == "Open")
        press(ord("r"))
        dialog = self.dialog("Save As")
        press(ESCAPE)
        wait_for("the dialog closed", lambda: pyatspi.STATE_SHOWING not in states(dialog))
        self.back_in_window()
        wait_for("the focus back", lambda: self.focus_name() == "Save BMP")

    def test_8_about_by_keys(self):
        press(ord("h"), ALT)
        wait_for("the Help menu", lambda: self.focus_name() == "About")
        press(RETURN)
        about = self.dialog("About")
        self.assertEqual(self.focus_name(), "OK")
        link = self.find(lambda a: a.getRole() == pyatspi.ROLE_LINK, about)
        self.assertIsNotNone(link, "the web address is no link")
        self.tab_to(link.name)
        press(RETURN)
        wait_for("the browser", lambda: os.path.exists(self.opened))
        with open(self.opened) as f:
            self.assertEqual(f.read().split(), [link.name])
        # Escape closes the box and gives the focus back.
        press(ESCAPE)
        wait_for("About closed", lambda: pyatspi.STATE_SHOWING not in states(about))
        self.back_in_window()
        wait_for("the focus back", lambda: self.focus_name() == "Save BMP")
        # Return on OK closes it too.
        press(ord("h"), ALT)
        wait_for("the Help menu", lambda: self.focus_name() == "About")
        press(ord("a"))
        about = self.dialog("About")
        self.assertEqual(self.focus_name(), "OK")
        press(RETURN)
        wait_for("About closed", lambda: pyatspi.STATE_SHOWING not in states(about))
        self.back_in_window()

    def test_9_exit_by_keys(self):
        press(ord("f"), ALT)
        wait_for("the File menu", lambda: self.focus_name() == "Open")
        press(ord("x"))
        deadline = time.monotonic() + PATIENCE
        while self.program.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.program.poll(), 0)


if __name__ == "__main__":
    # Each step starts where the one before left the program.
    unittest.main(argv=sys.argv[:1], verbosity=2, failfast=True)
