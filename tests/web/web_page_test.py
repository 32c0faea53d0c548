#!/usr/bin/python3
"""The web page in headless Chromium, opened from disk as a user would:
pictures dropped and picked, the canvas read back against the desktop
decoder's colours, the saves' bytes against tarvo-rle's, damaged and hostile
files, several files at once, and the browser's own log of every request.

  web_page_test.py SITE_FOLDER TARVO_RLE FUZZ_FOLDER

Exits 77 (skipped) without Chromium, chromedriver or Selenium."""

import base64
import functools
import glob
import http.server
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    sys.exit(77)

SITE, CLI, FUZZ = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
# How long the page may take to answer before it counts as hung: far beyond
# what it takes on a busy machine (tests/common/process_run.h keeps the same).
HANG_SECONDS = 1200


def rle_file(width, height, palette, stream, gap=b""):
    """A compressed file: header, palette (entry 0 first), gap, stream."""
    head = b"RL\0\0" + struct.pack("<4H", width, height, len(palette), len(gap))
    return head + b"".join(struct.pack("<H", w) for w in palette) + gap + stream


def bmp24(width, height, pixel):
    """A 24-bit Windows bitmap whose pixel (x, y) from the top is pixel(x, y)."""
    row = (width * 3 + 3) // 4 * 4
    data = bytearray()
    for y in reversed(range(height)):
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        data += line + bytes(row - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def expanded(word):
    """The display colour of a colour word: each channel shifted up."""
    return ((word >> 11) << 3, ((word >> 5) & 0x3F) << 2, (word & 0x1F) << 3)


def words_of_565_bitmap(data):
    """The colour words, top row first, of a 16-bit 5-6-5 bitmap."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    assert struct.unpack_from("<H", data, 28)[0] == 16
    row = (width * 2 + 3) // 4 * 4
    words = []
    for y in range(height):
        start = offset + (height - 1 - y) * row
        words += struct.unpack_from("<%dH" % width, data, start)
    return width, height, words


def rgb_of_24_bit_bitmap(data):
    """The pixels, top row first, of a 24-bit bitmap as RGB bytes."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    assert struct.unpack_from("<H", data, 28)[0] == 24
    row = (width * 3 + 3) // 4 * 4
    out = bytearray()
    for y in range(height):
        start = offset + (height - 1 - y) * row
        for x in range(width):
            b, g, r = data[start + 3 * x:start + 3 * x + 3]
            out += bytes((r, g, b))
    return bytes(out)


def start_chromium(work):
    """Headless Chromium with its temporary folders in `work` and its
    downloads in work/downloads; the driver and that folder."""
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--window-size=1000,800",
                "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync"):
        options.add_argument(arg)
    # Several saves in a row are several downloads from one page, which
    # Chromium would hold back for the user to allow.
    options.add_experimental_option(
        "prefs", {"profile.default_content_setting_values.automatic_downloads": 1})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    # The browser's own temporary folders inside the test's, removed with it.
    os.environ["TMPDIR"] = work
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    # A hang, not a slow machine: ctest's limit stands behind it.
    driver.set_script_timeout(HANG_SECONDS)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    return driver, downloads


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarvo-web-test-")
        cls.driver, cls.downloads = start_chromium(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.load()

    # ---- helpers ----

    def load(self):
        # A fresh page for every download: headless Chromium lets a page
        # download one file without asking.
        self.driver.get("file://" + os.path.join(SITE, "index.html"))
        self.driver.execute_async_script("tarvoPage.ready.then(arguments[0])")
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))

    def write(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def convert(self, path, to):
        out = os.path.join(self.work, "cli-%s-%s" % (to, os.path.basename(path)))
        subprocess.run([CLI, "convert", "--to", to, "-q", "-o", out, path], check=True)
        with open(out, "rb") as f:
            return f.read()

    def drop(self, named):
        """Drops files ({name: bytes}, in order) onto the page, as a file
        manager would, and waits until the page has opened them."""
        payload = [[name, base64.b64encode(data).decode()] for name, data in named.items()]
        self.driver.execute_async_script(
            """
            const [list, done] = arguments;
            const transfer = new DataTransfer();
            for (const [name, data] of list) {
                const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
                transfer.items.add(new File([bytes], name));
            }
            document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer,
                bubbles: true, cancelable: true}));
            tarvoPage.settled().then(done);
            """, payload)

    def canvas(self):
        """The canvas's pixels once the picture shown is drawn: width,
        height, RGBA bytes."""
        w, h, data = self.driver.execute_async_script(
            """
            const done = arguments[0];
            tarvoPage.drawn().then(() => {
                const c = document.getElementById('Image1');
                const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                let s = '';
                for (let i = 0; i < d.length; i += 8192)
                    s += String.fromCharCode.apply(null, d.subarray(i, i + 8192));
                done([c.width, c.height, btoa(s)]);
            });
            """)
        return w, h, base64.b64decode(data)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).get_property("textContent")

    def message(self):
        """The message shown, or None; closes it."""
        shown = self.driver.execute_script(
            "const d = document.getElementById('message');"
            "const t = d.open ? document.getElementById('message-text').textContent : null;"
            "if (d.open) d.close(); return t;")
        return shown

    def wait_for_message(self):
        deadline = time.time() + 30
        while time.time() < deadline and not self.driver.execute_script(
                "return document.getElementById('message').open"):
            time.sleep(0.05)

    def question_open(self):
        return self.driver.execute_script(
            "return document.getElementById('colour-question').open")

    def click_and_download(self, element_id, answer="colour-keep"):
        """Clicks and waits for the download; `answer` ('colour-reduce',
        'colour-keep') answers the colour question when the page asks it."""
        before = set(os.listdir(self.downloads))
        self.driver.find_element(By.ID, element_id).click()
        deadline = time.time() + HANG_SECONDS
        while time.time() < deadline:
            if answer and self.question_open():
                self.driver.find_element(By.ID, answer).click()
            new = [n for n in set(os.listdir(self.downloads)) - before
                   if not n.endswith(".crdownload")]
            if new:
                time.sleep(0.2)
                with open(os.path.join(self.downloads, new[0]), "rb") as f:
                    return new[0], f.read()
            time.sleep(0.05)
        self.fail("no download from " + element_id)

    def wait_for_question(self):
        deadline = time.time() + 30
        while time.time() < deadline and not self.question_open():
            time.sleep(0.05)
        self.assertTrue(self.question_open())

    def pixels_of(self, data, name):
        """The colour words of a compressed file's pixels, by tarvo-rle."""
        return words_of_565_bitmap(self.convert(self.write(name, data), "bmp"))

    def pictures(self):
        """A compressed picture with many runs and a 24-bit bitmap, made here."""
        width, height = 97, 61

        def pixel(x, y):
            return ((x * 5 + y) % 256, (y * 3) % 256, ((x // 8) * 40) % 256)

        bitmap = self.write("pattern.bmp", bmp24(width, height, pixel))
        compressed = self.write("pattern-rle.bmp", self.convert(bitmap, "rle"))
        return bitmap, compressed

    # ---- tests ----

    def test_compressed_file_in_display_colours(self):
        # A file made here, one that realigns (single pixels before the
        # first run) and one whose stream ends early (white after it).
        _, made = self.pictures()
        realigned = self.write("realigned.bmp", rle_file(
            4, 2, [0xF81F, 0xF800, 0x07E0, 0xFFFF], b"\x01\x02" + b"\xFE\x03\x06"))
        short = self.write("short.bmp", rle_file(5, 3, [0xF81F, 0xF800], b"\xFE\x01\x04"))
        red = self.write("red.bmp", rle_file(5, 1, [0xF81F, 0xF800], b"\xFE\x01\x05"))
        for path in (made, realigned, short, red):
            with self.subTest(os.path.basename(path)):
                with open(path, "rb") as f:
                    self.drop({os.path.basename(path): f.read()})
                width, height, words = words_of_565_bitmap(self.convert(path, "bmp"))
                w, h, rgba = self.canvas()
                self.assertEqual((w, h), (width, height))
                want = b"".join(bytes(expanded(word) + (255,)) for word in words)
                self.assertEqual(rgba, want)
                self.assertIn("lit", self.driver.find_element(By.ID, "hALed1").get_attribute("class"))
                self.assertEqual(self.text("panel0"), os.path.basename(path))
        # 0xF800 is shown as 248, 0, 0.
        self.assertEqual(self.canvas()[2][:4], bytes((248, 0, 0, 255)))
        self.assertEqual(self.text("panel1"), "Image 5x1  2 colors")

    def test_large_picture_first(self):
        # 3000 x 3000 green, the first picture of a fresh page: its colours
        # (36 MB) outgrow the module's first memory while they are made.
        runs = 3000 * 3000 // 255
        stream = b"\xFE\x01\xFF" * runs + bytes((0xFE, 1, 3000 * 3000 - runs * 255))
        self.drop({"large.bmp": rle_file(3000, 3000, [0xF81F, 0x07E0], stream)})
        self.assertIsNone(self.message())
        self.assertEqual(self.text("panel1"), "Image 3000x3000  2 colors")
        for x, y in ((0, 0), (2999, 0), (1500, 1500), (2999, 2999)):
            pixel = self.driver.execute_script(
                "return [...document.getElementById('Image1').getContext('2d')"
                ".getImageData(arguments[0], arguments[1], 1, 1).data]", x, y)
            self.assertEqual(pixel, [0, 252, 0, 255], (x, y))

    def test_saves_match_the_command_line_tool(self):
        bitmap, compressed = self.pictures()
        # An opaque PNG made by the browser.
        png = base64.b64decode(self.driver.execute_async_script(
            """
            const c = new OffscreenCanvas(40, 30);
            const g = c.getContext('2d');
            g.fillStyle = '#3a7'; g.fillRect(0, 0, 40, 30);
            g.fillStyle = '#f0c'; g.fillRect(5, 5, 20, 9);
            c.convertToBlob({type: 'image/png'}).then((b) => b.arrayBuffer()).then((a) =>
                arguments[0](btoa(String.fromCharCode(...new Uint8Array(a)))));
            """))
        png_path = self.write("opaque.png", png)
        for path in (compressed, bitmap, png_path):
            name = os.path.basename(path)
            with self.subTest(name):
                with open(path, "rb") as f:
                    self.drop({name: f.read()})
                # The BMP first: a compressed picture is 5-6-5 until it is
                # saved compressed.
                _, bmp = self.click_and_download("SaveBMP")
                self.assertEqual(bmp, self.convert(path, "bmp"))
                self.assertEqual(self.text("panel0"), "Image saved as BMP")
                self.load()
                with open(path, "rb") as f:
                    self.drop({name: f.read()})
                _, rle = self.click_and_download("SaveRLE")
                self.assertEqual(rle, self.convert(path, "rle"))
                self.assertEqual(self.text("panel0"), "Image saved as RLE")
                # The pattern has more colours than old readers show, and
                # the page says so as tarvo-rle does.
                colours = struct.unpack_from("<H", rle, 8)[0]
                warning = self.message()
                if colours > 3000:
                    self.assertIn("%d palette entries, more than readers with a 3000-entry "
                                  "table can show" % colours, warning)
                else:
                    self.assertIsNone(warning)
        # After a compressed save a compressed picture saves as 24 bits.
        with open(compressed, "rb") as f:
            self.drop({"again.bmp": f.read()})
        self.click_and_download("SaveRLE")
        self.message()
        # A second download would wait for the user: the bytes "Save BMP"
        # would write, from the page's own function.
        bmp = base64.b64decode(self.driver.execute_async_script(
            "tarvoPage.bmpBytes(tarvoPage.current())"
            ".then((b) => arguments[0](btoa(String.fromCharCode(...b))));"))
        self.assertEqual(struct.unpack_from("<H", bmp, 28)[0], 24)

    def test_transparent_pixels_with_alpha_are_black_when_saved_compressed(self):
        # Half of the picture below half opacity: those pixels become index 0.
        png = base64.b64decode(self.driver.execute_async_script(
            """
            const c = new OffscreenCanvas(4, 2);
            const g = c.getContext('2d');
            const d = new ImageData(new Uint8ClampedArray([
                255,0,0,255, 255,0,0,127, 0,255,0,128, 0,0,255,0,
                255,255,255,255, 9,9,9,10, 0,0,248,200, 248,0,0,255]), 4, 2);
            g.putImageData(d, 0, 0);
            c.convertToBlob({type: 'image/png'}).then((b) => b.arrayBuffer()).then((a) =>
                arguments[0](btoa(String.fromCharCode(...new Uint8Array(a)))));
            """))
        self.drop({"alpha.png": png})
        _, rle = self.click_and_download("SaveRLE")
        path = self.write("alpha-saved.bmp", rle)
        _, _, words = words_of_565_bitmap(self.convert(path, "bmp"))
        self.assertEqual(words, [0xF800, 0x0000, 0x07E0, 0x0000,
                                 0xFFFF, 0x0000, 0x001F, 0xF800])

    def many_colours(self, name, count=6616):
        """A 24-bit bitmap of `count` colour words, black among them (words
        0 to count - 1 in scan order, then the last repeated)."""
        width = 100
        height = (count + width - 1) // width
        return self.write(name, bmp24(width, height,
                                      lambda x, y: expanded(min(y * width + x, count - 1))))

    def test_colour_question_before_save_rle(self):
        many = self.many_colours("many.bmp")
        with open(many, "rb") as f:
            data = f.read()
        reduced_by_cli = os.path.join(self.work, "cli-reduced-many.bmp")
        subprocess.run([CLI, "convert", "--to", "rle", "-q", "--colors", "2999", "-o",
                        reduced_by_cli, many], check=True)
        with open(reduced_by_cli, "rb") as f:
            reduced_by_cli = f.read()
        # The question in the viewer's words, the three answers, Reduce focused.
        self.drop({"many.bmp": data})
        self.driver.find_element(By.ID, "SaveRLE").click()
        self.wait_for_question()
        self.assertEqual(self.text("colour-question-text"),
                         "This picture has 6616 colours, black included. Programs of the Tarvo "
                         "software show at most 3000: in a file of more, some pixels show wrong "
                         "colours there.")
        self.assertEqual(self.text("colour-question-detail"),
                         "Reducing changes the saved file only, not the picture on screen.")
        self.assertEqual([self.text(b) for b in ("colour-reduce", "colour-keep", "colour-cancel")],
                         ["Reduce to 3000 colours", "Save all colours", "Cancel"])
        self.assertEqual(self.driver.execute_script("return document.activeElement.id"),
                         "colour-reduce")
        # Escape is Cancel: nothing saved, the focus back on Save RLE.
        self.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        self.assertFalse(self.question_open())
        self.assertEqual(self.driver.execute_script("return document.activeElement.id"), "SaveRLE")
        time.sleep(0.5)
        self.assertEqual(os.listdir(self.downloads), [])
        self.assertIsNone(self.message())
        # Cancel by its button: nothing either.
        self.driver.find_element(By.ID, "SaveRLE").click()
        self.wait_for_question()
        self.driver.find_element(By.ID, "colour-cancel").click()
        time.sleep(0.5)
        self.assertEqual(os.listdir(self.downloads), [])
        # Reduce: tarvo-rle's bytes with --colors 2999, at most 3000
        # entries, no warning.
        _, reduced = self.click_and_download("SaveRLE", "colour-reduce")
        self.assertEqual(reduced, reduced_by_cli)
        self.assertLessEqual(struct.unpack_from("<H", reduced, 8)[0], 3000)
        self.assertIsNone(self.message())
        # Save all colours: every colour, and the warning after it.
        self.load()
        self.drop({"many.bmp": data})
        _, kept = self.click_and_download("SaveRLE", "colour-keep")
        self.assertEqual(kept, self.convert(many, "rle"))
        self.wait_for_message()
        self.assertEqual(self.message(), "many.bmp: 6616 palette entries, more than readers with "
                         "a 3000-entry table can show")

    def test_convert_all_to_rle_asks_once(self):
        # Two pictures over the limit and one within it: one question, its
        # answer for both; the one that fits is written as it is.
        names = {"a.bmp": self.many_colours("a.bmp"), "b.bmp": self.many_colours("b.bmp", 4000)}
        bitmap, _ = self.pictures()
        named = {}
        for name, path in names.items():
            with open(path, "rb") as f:
                named[name] = f.read()
        few = self.write("few.bmp", bmp24(30, 20, lambda x, y: (x * 8, y * 12, 40)))
        with open(few, "rb") as f:
            named["few.bmp"] = f.read()
        for answer, colours in (("colour-reduce", ["--colors", "2999"]), ("colour-keep", [])):
            with self.subTest(answer):
                self.load()
                self.drop(named)
                self.driver.execute_script(
                    "window.asked = 0; document.getElementById('colour-question')"
                    ".addEventListener('close', () => ++window.asked);")
                self.driver.find_element(By.CSS_SELECTOR, "#file-menu summary").click()
                _, data = self.click_and_download("menu-convert-rle", answer)
                self.assertEqual(self.driver.execute_script("return window.asked"), 1)
                # The question names the first picture that needs it.
                self.assertTrue(self.text("colour-question-text").startswith(
                    "a.bmp: This picture has 6616 colours"))
                with zipfile.ZipFile(io.BytesIO(data)) as z:
                    self.assertEqual(z.namelist(), ["a.bmp", "b.bmp", "few.bmp"])
                    for name, path in list(names.items()) + [("few.bmp", few)]:
                        out = os.path.join(self.work, "cli-all-" + name)
                        subprocess.run([CLI, "convert", "--to", "rle", "-q"] + colours +
                                       ["-o", out, path], check=True)
                        with open(out, "rb") as f:
                            self.assertEqual(z.read(name), f.read(), name)
                warnings = self.message() if answer == "colour-keep" else None
                if answer == "colour-keep":
                    self.assertIn("warning: a.bmp: 6616 palette entries", warnings)
                    self.assertIn("warning: b.bmp: 4000 palette entries", warnings)
                else:
                    self.assertIsNone(self.message())
        # Cancel: no zip.
        self.load()
        self.drop(named)
        self.driver.find_element(By.CSS_SELECTOR, "#file-menu summary").click()
        self.driver.find_element(By.ID, "menu-convert-rle").click()
        self.wait_for_question()
        self.driver.find_element(By.ID, "colour-cancel").click()
        time.sleep(0.5)
        self.assertEqual(os.listdir(self.downloads), [])

    def test_optimise_file_size(self):
        # Off by default: the Tarvo software's own bytes. On: a smaller file
        # of the same pixels, from Save RLE and from Convert all to RLE; the
        # colour question still comes first, and its answer holds.
        bitmap, compressed = self.pictures()
        many = self.many_colours("many.bmp")
        self.assertEqual(self.driver.execute_script(
            "return document.getElementById('menu-optimise').getAttribute('aria-pressed')"),
            "false")
        for path in (bitmap, compressed, many):
            name = os.path.basename(path)
            with self.subTest(name):
                self.load()
                with open(path, "rb") as f:
                    self.drop({name: f.read()})
                _, plain = self.click_and_download("SaveRLE", "colour-reduce")
                self.message()
                self.load()
                with open(path, "rb") as f:
                    self.drop({name: f.read()})
                self.driver.find_element(By.CSS_SELECTOR, "#file-menu summary").click()
                self.driver.find_element(By.ID, "menu-optimise").click()
                self.assertEqual(self.driver.execute_script(
                    "return document.getElementById('menu-optimise').getAttribute('aria-pressed')"),
                    "true")
                _, small = self.click_and_download("SaveRLE", "colour-reduce")
                self.message()
                self.assertLess(len(small), len(plain))
                self.assertEqual(self.pixels_of(small, "small-" + name),
                                 self.pixels_of(plain, "plain-" + name))
                self.driver.find_element(By.CSS_SELECTOR, "#file-menu summary").click()
                _, data = self.click_and_download("menu-convert-rle", "colour-reduce")
                self.message()
                with zipfile.ZipFile(io.BytesIO(data)) as z:
                    self.assertEqual(z.read(z.namelist()[0]), small)

    def test_files_of_neither_kind_and_pictures_over_the_limit(self):
        cases = {
            "text.bmp": (b"just some text, not a picture", "neither"),
            "short.bmp": (b"RL\0\0\1", "neither"),
            "huge.bmp": (rle_file(10000, 10000, [0xF81F], b"\xFF\xFF"), "10000 × 10000"),
        }
        for name, (data, expected) in cases.items():
            with self.subTest(name):
                self.drop({name: data})
                shown = self.message()
                self.assertIsNotNone(shown)
                self.assertIn(name, shown)
                self.assertIn(expected, shown)

    def test_several_files_at_once_and_the_folder_keys(self):
        bitmap, compressed = self.pictures()
        named = {}
        for i, path in enumerate((compressed, bitmap, compressed)):
            with open(path, "rb") as f:
                named["%d-%s" % (i, os.path.basename(path))] = f.read()
        named["broken.bmp"] = b"BM not really"
        self.drop(named)
        # The broken one is named; the others are in the strip, the first shown.
        self.assertIn("broken.bmp", self.message())
        strip = self.driver.find_elements(By.CSS_SELECTOR, "#strip button")
        self.assertEqual([b.text.replace("RL ", "") for b in strip], list(named)[:3])
        self.assertEqual(self.text("panel0"), "0-pattern-rle.bmp")
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.PAGE_DOWN)
        self.assertEqual(self.text("panel0"), "1-pattern.bmp")
        self.assertNotIn("lit", self.driver.find_element(By.ID, "hALed1").get_attribute("class"))
        body.send_keys(Keys.PAGE_DOWN, Keys.PAGE_DOWN, Keys.PAGE_DOWN)
        self.assertEqual(self.text("panel0"), "2-pattern-rle.bmp")
        body.send_keys(Keys.PAGE_UP, Keys.PAGE_UP, Keys.PAGE_UP)
        self.assertEqual(self.text("panel0"), "0-pattern-rle.bmp")
        # All in one zip, each entry what tarvo-rle writes.
        self.driver.find_element(By.CSS_SELECTOR, "#file-menu summary").click()
        name, data = self.click_and_download("menu-convert-bmp")
        self.assertTrue(name.endswith(".zip"))
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            self.assertEqual(z.namelist(), ["0-pattern-rle.bmp", "1-pattern.bmp", "2-pattern-rle.bmp"])
            self.assertEqual(z.read("1-pattern.bmp"), self.convert(bitmap, "bmp"))
            self.assertEqual(z.read("0-pattern-rle.bmp"), self.convert(compressed, "bmp"))

    def test_paste_and_png_export(self):
        _, compressed = self.pictures()
        with open(compressed, "rb") as f:
            data = base64.b64encode(f.read()).decode()
        self.driver.execute_async_script(
            """
            const [data, done] = arguments;
            const transfer = new DataTransfer();
            transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))],
                                        'pasted.bmp'));
            document.dispatchEvent(new ClipboardEvent('paste', {clipboardData: transfer,
                bubbles: true, cancelable: true}));
            tarvoPage.settled().then(done);
            """, data)
        self.assertEqual(self.text("panel0"), "pasted.bmp")
        name, png = self.click_and_download("SavePNG")
        self.assertEqual(name, "pasted.png")
        self.assertEqual(self.text("panel0"), "Image saved as PNG")
        # The PNG holds the display colours, read back by tarvo-rle.
        _, _, words = words_of_565_bitmap(self.convert(compressed, "bmp"))
        back = rgb_of_24_bit_bitmap(self.convert(self.write("pasted.png", png), "bmp"))
        self.assertEqual(back, b"".join(bytes(expanded(w)) for w in words))

    def test_picker_zoom_and_transparency(self):
        _, compressed = self.pictures()
        self.driver.find_element(By.ID, "picker").send_keys(compressed)
        self.driver.execute_async_script("setTimeout(() => tarvoPage.settled().then(arguments[0]), 100)")
        self.assertEqual(self.text("panel0"), os.path.basename(compressed))
        size = lambda: self.driver.execute_script(
            "const s = document.getElementById('Image1').style; return [s.width, s.height];")
        self.assertEqual(size(), ["97px", "61px"])
        self.driver.find_element(By.ID, "ZoomIn").click()
        self.assertEqual(size(), ["194px", "122px"])
        for _ in range(8):
            self.driver.find_element(By.ID, "ZoomOut").click()
        # Stops before a side would go below one pixel: 61 / 32 is 1.
        self.assertEqual(size(), ["3px", "1px"])
        w, h, opaque = self.canvas()
        key = opaque[(h - 1) * w * 4:(h - 1) * w * 4 + 4]
        self.driver.find_element(By.ID, "CheckBox1").click()
        _, _, shown = self.canvas()
        keyed = [i for i in range(0, len(opaque), 4) if opaque[i:i + 4] == key]
        self.assertTrue(keyed)
        for i in range(0, len(opaque), 4):
            self.assertEqual(shown[i + 3], 0 if i in keyed else 255)
        self.driver.find_element(By.ID, "CheckBox1").click()
        self.assertEqual(self.canvas()[2], opaque)

    def test_damaged_and_hostile_files(self):
        paths = sorted(p for p in glob.glob(os.path.join(FUZZ, "corpus", "*", "*")) +
                       glob.glob(os.path.join(FUZZ, "crashes", "*", "*")) if os.path.isfile(p))
        self.assertTrue(paths)
        for start in range(0, len(paths), 8):
            batch = {}
            for p in paths[start:start + 8]:
                with open(p, "rb") as f:
                    name = "%s-%s" % (os.path.basename(os.path.dirname(p)), os.path.basename(p))
                    batch[name] = f.read()
            before = self.driver.execute_script("return tarvoPage.files.length")
            self.drop(batch)
            opened = self.driver.execute_script("return tarvoPage.files.length") - before
            shown = self.message() or ""
            # Each file is either opened or named in the message.
            named = sum(1 for n in batch if n in shown)
            self.assertEqual(opened + named, len(batch), shown)
        # The page still answers.
        self.assertEqual(self.driver.execute_script("return 1 + 1"), 2)

    def test_pictures_of_no_pixels_are_named_and_the_rest_saved(self):
        # A compressed file stating 0 x 3: every save answers as tarvo-rle
        # does, naming the file, and a batch saves the other pictures.
        empty = rle_file(0, 3, [0xF81F], b"")
        path = self.write("empty.bmp", empty)
        refused = subprocess.run([CLI, "convert", "--to", "rle", "-q", "-o",
                                  os.path.join(self.work, "never.bmp"), path],
                                 capture_output=True, text=True)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("the picture has no pixels (0 × 3)", refused.stderr)
        _, compressed = self.pictures()
        with open(compressed, "rb") as f:
            good = f.read()
        for control in ("SaveRLE", "SaveBMP", "SavePNG"):
            with self.subTest(control):
                self.load()
                self.drop({"empty.bmp": empty})
                self.assertEqual(self.text("panel1"), "Image 0x3  1 colors")
                self.driver.find_element(By.ID, control).click()
                self.driver.execute_async_script("tarvoPage.settled().then(arguments[0])")
                self.wait_for_message()
                self.assertEqual(self.message(),
                                 "empty.bmp cannot be saved: the picture has no pixels (0 × 3).")
                self.assertEqual(os.listdir(self.downloads), [])
        for fmt, ext in (("png", "png"), ("rle", "bmp"), ("bmp", "bmp")):
            with self.subTest("convert all to " + fmt):
                self.load()
                self.drop({"empty.bmp": empty, "good.bmp": good})
                self.driver.find_element(By.CSS_SELECTOR, "#file-menu summary").click()
                _, data = self.click_and_download("menu-convert-" + fmt)
                with zipfile.ZipFile(io.BytesIO(data)) as z:
                    self.assertEqual(z.namelist(), ["good." + ext])
                self.wait_for_message()
                self.assertIn("empty.bmp: the picture has no pixels (0 × 3)", self.message())

    def test_memory_given_back_after_a_picture_larger_than_the_screen(self):
        # Twelve bytes stating 8192 x 8192, the page's limit: a white picture
        # whose decode grows the module's memory far past its first size.
        first = self.driver.execute_script("return tarvoPage.firstMemory()")
        self.drop({"stated.bmp": rle_file(8192, 8192, [], b"")})
        self.assertIsNone(self.message())
        self.assertEqual(self.text("panel1"), "Image 8192x8192  0 colors")
        self.assertEqual(self.driver.execute_script(
            "return [...document.getElementById('Image1').getContext('2d')"
            ".getImageData(8191, 8191, 1, 1).data]"), list(expanded(0xFFFF)) + [255])
        self.assertEqual(self.driver.execute_async_script(
            "tarvoPage.memoryGivenBack().then(() => tarvoPage.codecMemory()).then(arguments[0])"),
            first)
        # The next picture opens in the fresh module.
        _, compressed = self.pictures()
        with open(compressed, "rb") as f:
            self.drop({"next.bmp": f.read()})
        width, height, words = words_of_565_bitmap(self.convert(compressed, "bmp"))
        w, h, rgba = self.canvas()
        self.assertEqual((w, h), (width, height))
        self.assertEqual(rgba, b"".join(bytes(expanded(word) + (255,)) for word in words))

    def test_the_page_answers_keys_while_a_large_picture_decodes(self):
        # 4096 x 4096 pixels of two colours in turn, single-pixel tokens (a
        # stream of 16 MB), made in the page. Decoded in the worker, the key
        # pressed after the drop is handled before the picture is drawn.
        _, compressed = self.pictures()
        with open(compressed, "rb") as f:
            self.drop({"small.bmp": f.read()})
        self.driver.execute_script(
            """
            window.keyAt = null;
            document.addEventListener('keydown', () => { window.keyAt = performance.now(); },
                                      true);
            const side = 4096;
            // Header, palette (0xF81F, 0x07E0, 0xF800), a run of one green
            // pixel, then red and green single pixels.
            const bytes = new Uint8Array(20 + side * side);
            bytes.set([0x52, 0x4C, 0, 0, side & 255, side >> 8, side & 255, side >> 8, 3, 0, 0, 0,
                       0x1F, 0xF8, 0xE0, 0x07, 0x00, 0xF8, 0xFE, 1, 1]);
            for (let i = 21, v = 2; i < bytes.length; ++i, v = 3 - v)
                bytes[i] = v;
            performance.clearMarks();
            // Timed decodes of the same file first (a second of them or
            // more), so that the worker is busy decoding it when the key
            // comes however slow the machine is; the picture is shown after.
            tarvoPage.time(bytes, 21);
            tarvoPage.openFiles([new File([bytes], 'large.bmp')]);
            """)
        self.driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
            "type": "keyDown", "key": "+", "text": "+", "code": "Equal"})
        self.driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
            "type": "keyUp", "key": "+", "code": "Equal"})
        key_at, drawn_at = self.driver.execute_async_script(
            """
            tarvoPage.settled().then(() => arguments[0]([window.keyAt,
                performance.getEntriesByName('tarvo-drawn')[0].startTime]));
            """)
        self.assertIsNotNone(key_at)
        self.assertLess(key_at, drawn_at)
        self.assertEqual(self.text("panel1"), "Image 4096x4096  3 colors")
        # The zoom the key asked for applies to the picture.
        self.assertEqual(self.driver.execute_script(
            "return document.getElementById('Image1').style.width"), "8192px")
        pixels = self.driver.execute_script(
            "return [...document.getElementById('Image1').getContext('2d')"
            ".getImageData(4093, 4095, 3, 1).data]")
        # The last row: green at even offsets from the start, red at odd ones.
        self.assertEqual(pixels, [248, 0, 0, 255, 0, 252, 0, 255, 248, 0, 0, 255])

    def test_phone_and_tablet(self):
        # At a phone's and a tablet's size, on a touch screen: a picture
        # larger than the area opens fitted to it and the zoom doubles and
        # halves from there; the commands leave the picture three quarters
        # of the width at least; every control is 44 x 44 CSS pixels or more;
        # the status text is whole; Escape closes an open menu.
        runs = 1920 * 1080 // 255
        stream = b"\xFE\x01\xFF" * runs + bytes((0xFE, 2, 1920 * 1080 - runs * 255))
        picture = rle_file(1920, 1080, [0xF81F, 0x07E0, 0x001F], stream)
        try:
            for width, height in ((390, 844), (768, 1024)):
                with self.subTest("%dx%d" % (width, height)):
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": 2, "mobile": True})
                    self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                                                {"enabled": True, "maxTouchPoints": 5})
                    self.load()
                    self.assertEqual(self.driver.execute_script("return innerWidth"), width)
                    self.drop({"a picture with a long name of its own.bmp": picture})
                    area = self.driver.execute_script(
                        "const a = document.getElementById('area');"
                        "return [a.clientWidth, a.clientHeight];")
                    self.assertGreaterEqual(area[0], 0.75 * width)
                    size = lambda: [int(v[:-2]) for v in self.driver.execute_script(
                        "const s = document.getElementById('Image1').style;"
                        "return [s.width, s.height];")]
                    scale = min(area[0] / 1920, area[1] / 1080)
                    fitted = size()
                    self.assertEqual(fitted, [int(1920 * scale), int(1080 * scale)])
                    self.assertTrue(fitted[0] <= area[0] and fitted[1] <= area[1])
                    click = lambda i: self.driver.execute_script(
                        "document.getElementById(arguments[0]).click()", i)
                    click("ZoomIn")
                    self.assertEqual(size(), [int(1920 * scale * 2), int(1080 * scale * 2)])
                    click("ZoomOut")
                    click("ZoomOut")
                    self.assertEqual(size(), [int(1920 * scale / 2), int(1080 * scale / 2)])
                    small = self.driver.execute_script(
                        """
                        const out = [];
                        for (const e of document.querySelectorAll(
                                '#Panel1 button, #Panel1 label, #menu summary, #strip button')) {
                            const r = e.getBoundingClientRect();
                            if (r.width < 44 || r.height < 44)
                                out.push([e.id || e.textContent, r.width, r.height]);
                        }
                        return out;
                        """)
                    self.assertEqual(small, [])
                    cut = self.driver.execute_script(
                        """
                        return [...document.querySelectorAll('#StatusBar1 span')]
                            .filter((e) => e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight)
                            .map((e) => e.textContent);
                        """)
                    self.assertEqual(cut, [])
                    gap = self.driver.execute_script(
                        """
                        const label = document.getElementById('transparent-label').getBoundingClientRect();
                        const panel = document.getElementById('Panel1').getBoundingClientRect();
                        return Math.min(panel.right - label.right, label.left - panel.left);
                        """)
                    self.assertGreaterEqual(gap, 4)
                    self.driver.execute_script(
                        "document.querySelector('#file-menu summary').click()")
                    self.assertTrue(self.driver.execute_script(
                        "return document.getElementById('file-menu').open"))
                    self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
                    self.assertFalse(self.driver.execute_script(
                        "return document.getElementById('file-menu').open"))
        finally:
            self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_fifty_pictures_first_shown_at_once_and_memory_after(self):
        # Fifty PNG pictures of 1920 x 1080 dropped at once: the first is
        # shown while the others join the strip; then the page holds their
        # files' bytes, not their pixels (8 MB each), and the module's memory
        # stays at its first size.
        size = self.driver.execute_async_script(
            """
            const done = arguments[0];
            const c = new OffscreenCanvas(1920, 1080);
            const g = c.getContext('2d');
            const fill = g.createLinearGradient(0, 0, 1920, 1080);
            fill.addColorStop(0, '#0a246a');
            fill.addColorStop(1, '#e0a040');
            g.fillStyle = fill;
            g.fillRect(0, 0, 1920, 1080);
            for (let i = 0; i < 40; ++i) {
                g.fillStyle = `hsl(${i * 9}, 70%, 50%)`;
                g.fillRect((i * 211) % 1800, (i * 97) % 1000, 120, 80);
            }
            c.convertToBlob({type: 'image/png'}).then((blob) => {
                window.fifty = [];
                for (let i = 0; i < 50; ++i)
                    window.fifty.push(new File([blob], `picture-${i}.png`));
                done(blob.size);
            });
            """)
        def heap():
            # The page's JavaScript heap and the arrays' bytes outside it.
            self.driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
            usage = self.driver.execute_cdp_cmd("Runtime.getHeapUsage", {})
            return usage["usedSize"] + usage["backingStorageSize"]
        before = heap()
        # The first picture is drawn while the strip fills: before the
        # last file has joined it.
        in_strip = self.driver.execute_async_script(
            """
            const done = arguments[0];
            const strip = document.getElementById('strip');
            let joined = null;
            const mark = performance.mark.bind(performance);
            performance.mark = (name, ...rest) => {
                if (name === 'tarvo-drawn' && joined === null)
                    joined = strip.children.length;
                return mark(name, ...rest);
            };
            tarvoPage.openFiles(window.fifty).then(() => done(joined));
            """)
        self.assertLess(in_strip, 50)
        self.assertEqual(self.text("panel0"), "picture-0.png")
        grown = heap() - before
        self.assertEqual(self.driver.execute_script("return tarvoPage.files.length"), 50)
        self.assertEqual(self.text("panel1"), "Image 1920x1080")
        self.assertLess(grown, 50 * size + 16 * 2 ** 20)
        self.assertEqual(self.driver.execute_async_script(
            "tarvoPage.codecMemory().then(arguments[0])"),
            self.driver.execute_script("return tarvoPage.firstMemory()"))

    def test_no_network_request(self):
        bitmap, compressed = self.pictures()
        with open(compressed, "rb") as f:
            self.drop({"a.bmp": f.read()})
        self.click_and_download("SaveRLE")
        self.message()
        self.driver.find_element(By.ID, "help-menu").click()
        self.driver.find_element(By.ID, "menu-about").click()
        urls = []
        for entry in self.driver.get_log("performance"):
            if '"Network.requestWillBeSent"' in entry["message"]:
                urls.append(json.loads(entry["message"])["message"]["params"]["request"]["url"])
        self.assertTrue(urls)
        for url in urls:
            self.assertTrue(url.startswith(("file://", "data:", "blob:")), url)
        errors = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_served_installable_and_offline(self):
        # Served from a static server on this machine: the manifest is named,
        # the service worker keeps the files, and the page opens again with
        # the network cut off.
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=SITE)
        handler.log_message = lambda *args: None
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        origin = "http://127.0.0.1:%d" % server.server_address[1]
        try:
            self.driver.get_log("performance")
            self.driver.get(origin + "/index.html")
            self.driver.execute_async_script(
                "navigator.serviceWorker.ready.then(() => arguments[0]())")
            manifest = self.driver.execute_script(
                "return document.querySelector('link[rel=manifest]').href")
            self.assertEqual(manifest, origin + "/manifest.webmanifest")
            self.driver.execute_cdp_cmd("Network.enable", {})
            self.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
            server.shutdown()
            self.driver.refresh()
            self.driver.execute_async_script("tarvoPage.ready.then(arguments[0])")
            self.assertTrue(self.driver.execute_script(
                "return navigator.serviceWorker.controller !== null"))
            _, compressed = self.pictures()
            with open(compressed, "rb") as f:
                self.drop({"offline.bmp": f.read()})
            self.assertEqual(self.text("panel0"), "offline.bmp")
            for entry in self.driver.get_log("performance"):
                if '"Network.requestWillBeSent"' in entry["message"]:
                    url = json.loads(entry["message"])["message"]["params"]["request"]["url"]
                    self.assertTrue(url.startswith((origin + "/", "data:", "blob:")), url)
        finally:
            self.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
            server.server_close()


if __name__ == "__main__":
    if not (SITE and os.path.exists(CHROMIUM) and os.path.exists(DRIVER)):
        sys.exit(77)
    unittest.main(argv=sys.argv[:1])
