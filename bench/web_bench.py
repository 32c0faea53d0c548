#!/usr/bin/python3
"""The web page's decoder in headless Chromium beside the native one, on the
same compressed files, in one run (bench/web_bench.sh runs it):

  web_bench.py SITE_FOLDER RLE_DECODE_RATE FILE...

For each file: the native decoder's median time over 21 decodes, the page's
module's over 21 (the decoder alone, and the page's whole step: decode and
display colours), the native one again, and their ratio of speeds; then the
time from a drop of each file on the page to the first frame painted after
it, median of 11 drops one after the other on one page, and the first of
them. The drops run after the decode measurements, so the first is not the
page's very first decode."""

import base64
import os
import subprocess
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROUNDS = 21
site, native, files = sys.argv[1], sys.argv[2], sys.argv[3:]


def native_ms():
    out = subprocess.run([native, str(ROUNDS)] + files, check=True, capture_output=True, text=True)
    return {line.split()[0]: float(line.split()[3]) for line in out.stdout.splitlines()}


options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for arg in ("--headless=new", "--no-sandbox", "--window-size=1600,1000", "--disable-gpu"):
    options.add_argument(arg)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
driver.set_script_timeout(300)
driver.get("file://" + os.path.join(site, "index.html"))
driver.execute_async_script("tarvoPage.ready.then(arguments[0])")


def page_ms(path):
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode()
    return driver.execute_script(
        """
        const [data, rounds] = arguments;
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const m = tarvoPage.codec();
        const p = m._malloc(bytes.length);
        m.HEAPU8.set(bytes, p);
        const median = (call) => {
            const t = [];
            for (let i = 0; i < rounds; ++i) {
                const s = performance.now();
                if (call() !== 0) throw new Error('decode failed');
                t.push(performance.now() - s);
            }
            t.sort((a, b) => a - b);
            return t[rounds >> 1];
        };
        const alone = median(() => m._tarvo_decode(p, bytes.length, 2 ** 26));
        const step = median(() => {
            const r = m._tarvo_decode(p, bytes.length, 2 ** 26);
            return r || (m._tarvo_decoded_rgba() ? 0 : 1);
        });
        m._free(p);
        return [alone, step];
        """, data, ROUNDS)


def drop_to_paint_ms(path):
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode()
    times = []
    for _ in range(11):
        times.append(driver.execute_async_script(
            """
            const [data, name, done] = arguments;
            const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], name));
            performance.clearMarks();
            new PerformanceObserver((list, observer) => {
                if (list.getEntriesByName('tarvo-painted').length === 0) return;
                observer.disconnect();
                const drop = performance.getEntriesByName('tarvo-drop')[0].startTime;
                done(performance.getEntriesByName('tarvo-painted')[0].startTime - drop);
            }).observe({type: 'mark'});
            document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer,
                bubbles: true, cancelable: true}));
            """, data, os.path.basename(path)))
    first = times[0]
    times.sort()
    return first, times[len(times) // 2]


before = native_ms()
page = {f: page_ms(f) for f in files}
after = native_ms()
print("| file | pixels | native ms (before, after) | page ms, decoder alone | ratio | page ms, decode + colours | ratio |")
print("|---|---|---|---|---|---|---|")
for f in files:
    out = subprocess.run([native, "1", f], check=True, capture_output=True, text=True).stdout.split()
    w, h = int(out[1]), int(out[2])
    n = min(before[f], after[f])
    alone, step = page[f]
    print("| %s | %d × %d | %.2f, %.2f | %.2f | %.2f | %.2f | %.2f |" % (
        os.path.basename(f), w, h, before[f], after[f], alone, n / alone, step, n / step))
print()
print("ratio: the native decoder's time (the faster of its two runs) over the page's; "
      "above 1 the page is faster.")
print()
for f in files:
    first, median = drop_to_paint_ms(f)
    print("- drop of %s to its first painted frame: %.1f ms (median of 11 drops; the "
          "page's first drop of it: %.1f ms)" % (os.path.basename(f), median, first))
driver.quit()
