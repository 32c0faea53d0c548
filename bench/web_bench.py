#!/usr/bin/python3
"""The web page beside the native decoder, in Chromium and Firefox, on the
same compressed files, in one run (bench/web_bench.sh runs it):

  web_bench.py SITE_FOLDER RLE_DECODE_RATE FILE...

With TARVO_WEB_BENCH_BASE set to the site folder of another tree (the page
before a change), that page is measured too, in the same run, and shown
beside this one.

The page is served from this machine (127.0.0.1, port 18330) with the
benchmark's own page (web_bench.html) beside it, which each browser opens
headless and which posts its figures back. For each browser: the module's
decode of each file in the page's worker, median of 21 (the decoder alone,
and decode and display colours); the time from a page's load to its module
being ready, and from the first drop of a file on a fresh page to the first
frame painted after it, medians of 5 fresh pages; a drop on a page that has
shown pictures before, median of 11. The native decoder (rle_decode_rate,
the same medians) runs before and after the browsers; the faster of its two
runs is the one compared."""

import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

ROUNDS = 21
FRESH = 5
PORT = 18330
site, native, files = sys.argv[1], sys.argv[2], sys.argv[3:]
base = os.environ.get("TARVO_WEB_BENCH_BASE")
bench = os.path.dirname(os.path.abspath(__file__))
names = [os.path.basename(f) for f in files]
results = {}
arrived = threading.Event()


class Handler(http.server.SimpleHTTPRequestHandler):
    def translate_path(self, path):
        path = path.split("?", 1)[0]
        if path.startswith("/site/"):
            return os.path.join(site, path[len("/site/"):])
        if base and path.startswith("/base/"):
            return os.path.join(base, path[len("/base/"):])
        if path.startswith("/pictures/"):
            return dict(zip(names, files)).get(path[len("/pictures/"):], "/nonexistent")
        return os.path.join(bench, "web_bench.html")

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        results["out"] = json.loads(body)
        self.send_response(204)
        self.end_headers()
        arrived.set()

    def log_message(self, *args):
        pass


def native_ms():
    out = subprocess.run([native, str(ROUNDS)] + files, check=True, capture_output=True, text=True)
    return {os.path.basename(line.split()[0]): (int(line.split()[1]), int(line.split()[2]),
                                                float(line.split()[3]), float(line.split()[4]))
            for line in out.stdout.splitlines()}


def browser(which, command, profile_setup=None):
    profile = tempfile.mkdtemp(prefix="tarvo-web-bench-")
    try:
        if profile_setup:
            profile_setup(profile)
        url = "http://127.0.0.1:%d/bench?site=%s&files=%s&rounds=%d&fresh=%d" % (
            PORT, which, json.dumps(names).replace(" ", ""), ROUNDS, FRESH)
        arrived.clear()
        proc = subprocess.Popen(command(profile) + [url], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=profile))
        try:
            if not arrived.wait(600):
                raise SystemExit("no figures from " + command(profile)[0])
        finally:
            proc.terminate()
            proc.wait()
        out = results.pop("out")
        if "error" in out:
            raise SystemExit(out["error"])
        return out
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def chromium(profile):
    sandbox = ["--no-sandbox"] if os.getuid() == 0 else []
    return ["chromium", "--headless=new", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update",
            "--user-data-dir=" + profile] + sandbox


def firefox(profile):
    return ["firefox-esr", "--headless", "--no-remote", "--profile", profile]


def firefox_profile(profile):
    with open(os.path.join(profile, "user.js"), "w") as f:
        for pref in ('"browser.shell.checkDefaultBrowser", false',
                     '"browser.startup.homepage_override.mstone", "ignore"',
                     '"datareporting.policy.dataSubmissionEnabled", false',
                     '"toolkit.telemetry.reportingpolicy.firstRun", false',
                     '"app.update.disabledForTesting", true'):
            f.write("user_pref(%s);\n" % pref)


handler = functools.partial(Handler, directory=site)
server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
before = native_ms()
trees = ["site"] + (["base"] if base else [])
pages = {}
for tree in trees:
    pages[("Chromium", tree)] = browser(tree, chromium)
    pages[("Firefox", tree)] = browser(tree, firefox, firefox_profile)
after = native_ms()
server.shutdown()

label = lambda key: "%s%s" % (key[0], "" if key[1] == "site" else " (base)")
for key in pages:
    print("- %s: %s" % (label(key), pages[key]["userAgent"]))
if base:
    print("- base: the page of %s, measured in the same run" % base)
print()
print("| file | pixels | native ms (before, after) | " +
      " | ".join("page ms, %s | ratio" % label(k) for k in pages) + " |")
print("|---|---|---|" + "---|---|" * len(pages))
for what, index, key in (("decode", 2, "alone"), ("decode + display colours", 3, "step")):
    for name in names:
        w, h = before[name][:2]
        n = min(before[name][index], after[name][index])
        row = "| %s, %s | %d × %d | %.2f, %.2f |" % (what, name, w, h, before[name][index],
                                                    after[name][index])
        for out in pages.values():
            if out["decode"][name] is None:
                row += " | |"
                continue
            ms = out["decode"][name][key]
            row += " %.2f | %.2f × |" % (ms, ms / n)
        print(row)
print()
print("ratio: the page's time over the native decoder's (the faster of its two runs); "
      "at most 1.3 meets the target.")
print()
print("| | " + " | ".join(label(k) for k in pages) + " | target |")
print("|---|" + "---|" * len(pages) + "---|")
print("| module ready after the page loads | " +
      " | ".join("%.0f ms" % out["ready"] for out in pages.values()) + " | ≤ 150 ms |")
for name in names:
    print("| first drop of %s to first paint, fresh page | " % name +
          " | ".join("%.0f ms" % out["firstDrop"][name] for out in pages.values()) + " | |")
for name in names:
    print("| a later drop of %s to first paint | " % name +
          " | ".join("%.0f ms" % out["drops"][name] for out in pages.values()) + " | |")
print()
print("Start-up and first drops: medians of %d fresh pages; later drops: median of 11 on one "
      "page; decodes: median of %d samples in the page's worker (none for a page without "
      "one)." % (FRESH, ROUNDS))
