#!/usr/bin/python3
"""The web page as a keyboard user and a screen reader meet it, in headless
Chromium: axe-core's WCAG 2.2 A and AA rules on the empty page, with pictures
open, with a menu open and with the About box and a message shown; and every
command reached and run by keys alone, with the focus where it belongs
after each menu and dialog.

  web_a11y_test.py SITE_FOLDER AXE_JS

AXE_JS is axe-core's axe.min.js, installed from the npm registry for this
test only (tests/web/package.json). Exits 77 (skipped) without Chromium,
chromedriver or Selenium."""

import base64
import os
import shutil
import sys
import tempfile
import time
import unittest

try:
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
except ImportError:
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_page_test import CHROMIUM, DRIVER, HANG_SECONDS, bmp24, rle_file, start_chromium  # noqa: E402

SITE, AXE = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)
WCAG = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"]


class Accessible(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(AXE) as f:
            cls.axe = f.read()
        cls.work = tempfile.mkdtemp(prefix="tarvo-web-a11y-")
        cls.driver, cls.downloads = start_chromium(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.driver.get("file://" + os.path.join(SITE, "index.html"))
        self.driver.execute_async_script("tarvoPage.ready.then(arguments[0])")
        # The Open command is reached by keys; the browser's file chooser it
        # opens is not the page's to answer, so it is counted and kept shut,
        # and the files come by a drop.
        self.driver.execute_script(
            "window.chooserOpened = 0;"
            "document.getElementById('picker').addEventListener('click', (e) => {"
            "  e.preventDefault(); ++window.chooserOpened; });")

    # ---- helpers ----

    def violations(self):
        """axe-core's WCAG 2.2 A and AA violations on the page as it is now."""
        self.driver.execute_script(self.axe)
        return self.driver.execute_async_script(
            """
            const [tags, done] = arguments;
            axe.run(document, {runOnly: {type: 'tag', values: tags}}).then((r) => done(
                r.violations.map((v) => [v.id, v.nodes.map((n) => n.target.join(' '))])));
            """, WCAG)

    def drop(self, named):
        payload = [[name, base64.b64encode(data).decode()] for name, data in named.items()]
        self.driver.execute_async_script(
            """
            const [list, done] = arguments;
            const transfer = new DataTransfer();
            for (const [name, data] of list)
                transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))],
                                            name));
            document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer,
                bubbles: true, cancelable: true}));
            tarvoPage.settled().then(done);
            """, payload)

    def open_two(self):
        """Opens a Windows bitmap and a compressed file and shows the second (the
        page shows the first file of a drop at once)."""
        self.drop({"plain.bmp": bmp24(6, 4, lambda x, y: (255, 255, 255) if y else (0, 0, 0)),
                   "packed.bmp": rle_file(8, 5, [0x0000, 0xF800], bytes((0xFE, 1, 8)) * 5)})
        self.driver.execute_async_script(
            "const done = arguments[0];"
            "document.querySelectorAll('#strip button')[1].click();"
            "tarvoPage.drawn().then(() => done());")

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def focused(self):
        """The focused element's id, or its tag and accessible text."""
        return self.driver.execute_script(
            "const e = document.activeElement;"
            "return e.id || (e.tagName.toLowerCase() + ':' + "
            "(e.getAttribute('aria-label') || e.textContent));")

    def tab_to(self, element_id, backwards=False):
        for _ in range(40):
            if self.focused() == element_id:
                return
            self.keys((Keys.SHIFT + Keys.TAB) if backwards else Keys.TAB)
        self.fail("Tab never reached " + element_id)

    def js(self, expression):
        return self.driver.execute_script("return " + expression)

    def status(self):
        return self.js("document.getElementById('panel0').textContent")

    def wait_for(self, what, condition):
        # A hang, not a slow machine.
        deadline = time.monotonic() + HANG_SECONDS
        while not condition():
            if time.monotonic() > deadline:
                self.fail("gave up waiting for " + what)
            time.sleep(0.05)

    def downloaded(self):
        def done():
            return [n for n in os.listdir(self.downloads) if not n.endswith(".crdownload")]
        self.wait_for("a download", done)
        names = done()
        for name in names:
            os.remove(os.path.join(self.downloads, name))
        return names

    # ---- the rules ----

    def test_axe_finds_nothing(self):
        """Zero violations in each state the page shows."""
        def in_state(name, setup):
            setup()
            with self.subTest(name):
                self.assertEqual(self.violations(), [])

        in_state("empty page", lambda: None)
        in_state("pictures open", self.open_two)
        in_state("File menu open",
                 lambda: self.driver.execute_script("document.getElementById('file-menu').open = true"))
        in_state("About box", lambda: self.driver.execute_script(
            "document.getElementById('file-menu').open = false;"
            "document.getElementById('menu-about').click()"))
        in_state("message", lambda: (self.driver.execute_script(
            "document.getElementById('TForm2').close()"), self.drop({"bad.bmp": b"neither"})))
        in_state("colour question", self.ask_colour_question)

    def ask_colour_question(self):
        """Save RLE of a picture of more colours than the 3000-entry
        readers show: the page's colour question opens."""
        self.driver.execute_script("document.getElementById('message').close()")
        self.drop({"many.bmp": bmp24(80, 50, lambda x, y: (x * 3, y * 5, (x * y) % 256))})
        self.driver.execute_script("document.getElementById('SaveRLE').click()")
        self.wait_for("the colour question",
                      lambda: self.js("document.getElementById('colour-question').open"))

    def test_names_roles_and_live_status(self):
        self.assertEqual(self.js("document.getElementById('StatusBar1').getAttribute('role')"),
                         "status")
        self.assertEqual(self.js("document.getElementById('StatusBar1').ariaLive"), "polite")
        lamp = "document.getElementById('hALed1').getAttribute('aria-label')"
        picture = "document.getElementById('Image1').getAttribute('aria-label')"
        self.assertEqual(self.js(lamp), "Compressed: off")
        self.assertEqual(self.js(picture), "No picture")
        # The first file that opens is shown; the lamp keeps saying what it
        # is while the next file opens.
        self.drop({"packed.bmp": rle_file(8, 5, [0x0000, 0xF800], bytes((0xFE, 1, 8)) * 5),
                   "plain.bmp": bmp24(6, 4, lambda x, y: (255, 255, 255) if y else (0, 0, 0))})
        self.assertEqual(self.js(lamp), "Compressed: on")
        self.assertEqual(self.js(picture), "packed.bmp, 8 × 5 pixels")
        # The strip: a list of the files, each saying which it is.
        self.assertEqual(self.js("document.getElementById('strip').getAttribute('role')"),
                         "listbox")
        self.assertEqual(self.js(
            "[...document.querySelectorAll('#strip > *')].map((b) => "
            "[b.getAttribute('role'), b.getAttribute('aria-label'), b.ariaSelected])"),
            [["option", "packed.bmp, Tarvo RLE", "true"], ["option", "plain.bmp", "false"]])
        self.keys(Keys.PAGE_DOWN)
        self.assertEqual(self.js(lamp), "Compressed: off")
        self.assertEqual(self.js(picture), "plain.bmp, 6 × 4 pixels")

    def test_every_command_by_keys(self):
        # Open, from the strip's button by Return and from the menu by Enter.
        self.tab_to("OpenFile")
        self.keys(Keys.RETURN)
        self.assertEqual(self.js("window.chooserOpened"), 1)
        self.open_two()
        # The strip by arrows; Page Up and Page Down wherever the focus is.
        self.tab_to("button:packed.bmp, Tarvo RLE")
        self.keys(Keys.ARROW_LEFT)
        self.assertEqual(self.focused(), "button:plain.bmp")
        self.assertEqual(self.js("tarvoPage.current()"), 0)
        self.keys(Keys.PAGE_DOWN)
        self.assertEqual(self.js("tarvoPage.current()"), 1)

        self.tab_to("SaveRLE", backwards=True)
        self.keys(Keys.RETURN)
        # Saves finish in the codec's worker: the download first, then the status.
        self.assertEqual(self.downloaded(), ["packed.bmp"])
        self.assertEqual(self.status(), "Image saved as RLE")
        self.tab_to("SaveBMP")
        self.keys(Keys.SPACE)
        self.assertEqual(self.downloaded(), ["packed.bmp"])
        self.assertEqual(self.status(), "Image saved as BMP")

        width = "document.getElementById('Image1').style.width"
        self.tab_to("ZoomOut")
        self.keys(Keys.RETURN)
        self.assertEqual(self.js(width), "4px")
        self.tab_to("ZoomIn")
        self.keys(Keys.SPACE)
        self.keys(Keys.SPACE)
        self.assertEqual(self.js(width), "16px")
        self.tab_to("CheckBox1")
        self.keys(Keys.SPACE)
        self.assertTrue(self.js("document.getElementById('CheckBox1').checked"))
        self.tab_to("SavePNG")
        self.keys(Keys.RETURN)
        self.assertEqual(self.downloaded(), ["packed.png"])

        # The menu: Return on its title opens it, arrows walk the items,
        # Escape closes it with the focus back on the title.
        self.tab_to("summary:File", backwards=True)
        self.keys(Keys.RETURN)
        self.assertTrue(self.js("document.getElementById('file-menu').open"))
        self.keys(Keys.ARROW_DOWN)
        self.assertEqual(self.focused(), "menu-open")
        self.keys(Keys.ARROW_DOWN)
        self.assertEqual(self.focused(), "menu-save-rle")
        self.keys(Keys.ESCAPE)
        self.assertFalse(self.js("document.getElementById('file-menu').open"))
        self.assertEqual(self.focused(), "summary:File")
        # Each item by keys.
        for item, steps, check in (
                ("menu-open", 1, lambda: self.js("window.chooserOpened") == 2),
                ("menu-save-rle", 2, lambda: self.downloaded() == ["packed.bmp"]),
                ("menu-save-bmp", 3, lambda: self.downloaded() == ["packed.bmp"]),
                ("menu-save-png", 4, lambda: self.downloaded() == ["packed.png"]),
                ("menu-convert-rle", 5, lambda: self.downloaded() == ["tarvo-rle.zip"]),
                ("menu-convert-bmp", 6, lambda: self.downloaded() == ["tarvo-bmp.zip"]),
                ("menu-convert-png", 7, lambda: self.downloaded() == ["tarvo-png.zip"]),
                ("menu-optimise", 8, lambda: self.js(
                    "document.getElementById('menu-optimise').ariaPressed") == "true")):
            with self.subTest(item):
                self.keys(Keys.RETURN)
                for _ in range(steps):
                    self.keys(Keys.ARROW_DOWN)
                self.assertEqual(self.focused(), item)
                self.keys(Keys.RETURN)
                self.assertTrue(check())
                self.assertFalse(self.js("document.getElementById('file-menu').open"))
                self.assertEqual(self.focused(), "summary:File")

        # Help > About by keys: Escape closes it and the focus is back on
        # "Help"; so does its OK button; the link is reached by Tab.
        self.keys(Keys.TAB, Keys.RETURN, Keys.ARROW_DOWN)
        self.assertEqual(self.focused(), "menu-about")
        self.keys(Keys.RETURN)
        self.assertTrue(self.js("document.getElementById('TForm2').open"))
        self.tab_to("Label2")
        self.tab_to("BitBtn1")
        self.keys(Keys.ESCAPE)
        self.assertFalse(self.js("document.getElementById('TForm2').open"))
        self.assertEqual(self.focused(), "summary:Help")
        self.keys(Keys.RETURN, Keys.ARROW_DOWN, Keys.RETURN)
        self.tab_to("BitBtn1")
        self.keys(Keys.RETURN)
        self.assertFalse(self.js("document.getElementById('TForm2').open"))
        self.assertEqual(self.focused(), "summary:Help")

    def test_message_closes_with_escape_and_gives_focus_back(self):
        self.tab_to("OpenFile")
        self.drop({"bad.bmp": b"neither kind"})
        self.assertTrue(self.js("document.getElementById('message').open"))
        self.keys(Keys.ESCAPE)
        self.assertFalse(self.js("document.getElementById('message').open"))
        self.assertEqual(self.focused(), "OpenFile")


if __name__ == "__main__":
    if not (SITE and os.path.exists(CHROMIUM) and os.path.exists(DRIVER)):
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
