#!/usr/bin/env python3
"""Tables of codec_bench's rates and ratios, with the targets met or missed.

    bench/codec_tables.py --warm W.json... --fresh F.json... [--heap-ours H.json...]
                          [--before B.json...]

Each file is the JSON output (--benchmark_out) of one codec_bench process run
with --heap=warm or --heap=fresh. A rate is megapixels a second of CPU time
(the thread's user and system time, page faults included); each figure is
the median of all repetitions of that benchmark in all files of its heap.

--heap-ours names warm-heap files of processes run with --large-blocks=heap:
our codec's large buffers on glibc's warm heap like every other block. Our
rates with kept mappings (the warm files) are compared with those, picture
by picture: in one process, a batch, the kept mappings are to be within
1.1 x the ordinary heap's time.

--before names the warm-heap files of an earlier run (of an earlier tree):
when a change moves our decoder's own buffers off glibc's heap, its "warm"
rate is no longer a warm heap's, and the fresh rate is also compared with
the warm rate before the change. Those ratios are across runs, not from one.
"""
import argparse
import json
import statistics
import sys

CODECS = {"decode": ["ours", "qoi", "stb", "qt", "memset"],
          "encode": ["ours", "qoi", "stb", "qt"]}
HEADS = {"ours": "ours", "qoi": "QOI", "stb": "stb", "qt": "Qt", "memset": "memset"}
GENERATED = ["flat", "pixelart", "gradient", "noise"]


def load(paths):
    """{(op, codec, picture, size): [rates]}, {(picture, size): facts}, failures."""
    rates, facts, failed = {}, {}, {}
    for path in paths:
        with open(path) as f:
            doc = json.load(f)
        for b in doc.get("benchmarks", []):
            if b.get("run_type") != "iteration":
                continue
            key = tuple(b["run_name"].split("/"))
            if len(key) != 4:
                continue
            if b.get("error_occurred"):
                failed[key] = b.get("error_message", "failed")
                continue
            scale = {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}[b["time_unit"]]
            seconds = b["cpu_time"] / scale
            if seconds > 0 and "pixels" in b:
                rates.setdefault(key, []).append(b["pixels"] / seconds / 1e6)
            facts[key[2:]] = (b.get("colours", 0), b.get("ours_bpp", 0), b.get("qoi_bpp", 0))
    return ({k: statistics.median(v) for k, v in rates.items()}, facts, failed,
            {k: len(v) for k, v in rates.items()})


def pictures(facts):
    """Generated pictures first (in their fixed order), then the real ones."""
    gen = [p for p in facts if p[0] in GENERATED]
    gen.sort(key=lambda p: (GENERATED.index(p[0]), int(p[1])))
    real = sorted(p for p in facts if p[0] not in GENERATED)
    return gen, real


def cell(v, fmt):
    return "-" if v is None else fmt % v


def ratio(a, b):
    return None if a is None or b is None or b <= 0 else a / b


def side(size):
    return size.replace("x", " × ")


def is_4096(size):
    return size in ("4096", "4096x4096")


class Target:
    def __init__(self, what):
        self.what, self.misses, self.checked = what, [], 0

    def check(self, r, least, where):
        self.checked += 1
        if r is None or r < least:
            self.misses.append("%s (%s)" % (where, cell(r, "%.2f")))

    def line(self):
        if not self.checked:
            return "  %-66s not measured" % self.what
        return "  %-66s %s" % (self.what, "met" if not self.misses else
                               "MISSED: " + "; ".join(self.misses))


def rate_table(title, heap, facts, picture_list):
    print("%s, megapixels per second (median), and ours / peer\n" % title)
    print("| op | picture | size | colours | bytes/px ours, QOI | ours | QOI | stb | Qt | "
          "memset | ours/QOI | ours/stb | ours/Qt | ours/memset |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for op in ("decode", "encode"):
        for pic in picture_list:
            r = {c: heap.get((op, c) + pic) for c in CODECS["decode"]}
            if all(v is None for v in r.values()):
                continue
            colours, obpp, qbpp = facts.get(pic, (0, 0, 0))
            print("| %s | %s | %s | %d | %.2f, %.2f | %s | %s | %s | %s | %s | %s | %s | %s | %s |"
                  % (op, pic[0], side(pic[1]), colours, obpp, qbpp,
                     *(cell(r[c], "%.0f") for c in CODECS["decode"]),
                     cell(ratio(r["ours"], r["qoi"]), "%.2f"),
                     cell(ratio(r["ours"], r["stb"]), "%.2f"),
                     cell(ratio(r["ours"], r["qt"]), "%.2f"),
                     cell(ratio(r["ours"], r["memset"]), "%.3f")))
    print()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--warm", nargs="+", required=True)
    ap.add_argument("--fresh", nargs="+", required=True)
    ap.add_argument("--heap-ours", nargs="+", default=[])
    ap.add_argument("--before", nargs="+", default=[])
    args = ap.parse_args()
    warm, facts, failed_w, count_w = load(args.warm)
    fresh, facts_f, failed_f, count_f = load(args.fresh)
    facts.update({k: v for k, v in facts_f.items() if k not in facts})
    gen, real = pictures(facts)
    reps = sorted(set(count_w.values()) | set(count_f.values()))
    print("Repetitions a figure: %s (of %d warm and %d fresh processes).\n"
          % (", ".join(map(str, reps)), len(args.warm), len(args.fresh)))

    for title, heap in (("Warm heap", warm), ("Fresh buffers", fresh)):
        rate_table("%s, generated pictures" % title, heap, facts, gen)
        if real:
            rate_table("%s, real pictures" % title, heap, facts, real)

    print("Fresh buffers / warm heap, each codec's rate\n")
    print("| op | picture | size | ours | QOI | stb | Qt | memset |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for op in ("decode", "encode"):
        for pic in gen + real:
            r = [ratio(fresh.get((op, c) + pic), warm.get((op, c) + pic))
                 for c in CODECS["decode"]]
            if all(v is None for v in r):
                continue
            print("| %s | %s | %s | %s |" % (op, pic[0], side(pic[1]),
                                             " | ".join(cell(v, "%.2f") for v in r)))
    print()

    # Targets on the generated pictures, warm heap, as they were first set.
    dec_stb = Target("decode >= stb_image on every picture")
    dec_qoi = Target("decode >= 1.5 x QOI (noise: >= 1 x QOI)")
    dec_mem = Target("decode >= 0.25 x memset on the flat pictures")
    enc_qoi = Target("encode >= QOI (noise: >= 2 x QOI)")
    for pic in gen:
        where = "%s %s" % pic
        g = lambda op, c: warm.get((op, c) + pic)
        noise = pic[0] == "noise"
        dec_stb.check(ratio(g("decode", "ours"), g("decode", "stb")), 1.0, where)
        dec_qoi.check(ratio(g("decode", "ours"), g("decode", "qoi")), 1.0 if noise else 1.5,
                      where)
        if pic[0] in ("flat", "pixelart"):
            dec_mem.check(ratio(g("decode", "ours"), g("decode", "memset")), 0.25, where)
        enc_qoi.check(ratio(g("encode", "ours"), g("encode", "qoi")), 2.0 if noise else 1.0,
                      where)

    # Targets as users meet them: fresh buffers, real pictures.
    big = Target("decode 4096 x 4096, fresh >= 0.7 x warm (ours), every picture")
    real_enc = Target("encode >= 1 x QOI on every real picture (fresh)")
    real_qoi = Target("decode >= 1.5 x QOI on every real picture (fresh)")
    real_stb = Target("decode >= 1 x stb_image on every real picture (fresh)")
    for pic in gen + real:
        if is_4096(pic[1]):
            big.check(ratio(fresh.get(("decode", "ours") + pic),
                            warm.get(("decode", "ours") + pic)), 0.7, pic[0])
    for pic in real:
        g = lambda op, c: fresh.get((op, c) + pic)
        real_enc.check(ratio(g("encode", "ours"), g("encode", "qoi")), 1.0, pic[0])
        real_qoi.check(ratio(g("decode", "ours"), g("decode", "qoi")), 1.5, pic[0])
        real_stb.check(ratio(g("decode", "ours"), g("decode", "stb")), 1.0, pic[0])

    # In one process: ours with kept mappings against ours on the heap.
    warm_qoi = Target("decode >= 1.5 x QOI on every real picture (warm, one process)")
    warm_stb = Target("decode >= 1 x stb_image on every real picture (warm, one process)")
    for pic in real:
        g = lambda op, c: warm.get((op, c) + pic)
        warm_qoi.check(ratio(g("decode", "ours"), g("decode", "qoi")), 1.5, pic[0] + " " + pic[1])
        warm_stb.check(ratio(g("decode", "ours"), g("decode", "stb")), 1.0, pic[0] + " " + pic[1])
    kept_targets = []
    failed_h = {}
    if args.heap_ours:
        heap_ours, _, failed_h, _ = load(args.heap_ours)
        print("Ours in one process: large buffers kept for reuse (warm processes) and on the "
              "warm heap (--large-blocks=heap), megapixels per second, and the time ratio\n")
        print("| op | picture | size | kept | heap | time kept / time heap |")
        print("|---|---|---:|---:|---:|---:|")
        for op in ("decode", "encode"):
            t = Target("%s, real pictures: kept mappings' time <= 1.1 x the heap's" % op)
            for pic in gen + real:
                key = (op, "ours") + pic
                k, h = warm.get(key), heap_ours.get(key)
                if k is None and h is None:
                    continue
                r = ratio(h, k)
                print("| %s | %s | %s | %s | %s | %s |" % (op, pic[0], side(pic[1]),
                                                         cell(k, "%.0f"), cell(h, "%.0f"),
                                                         cell(r, "%.2f")))
                if pic in real:
                    t.checked += 1
                    if r is None or r > 1.1:
                        t.misses.append("%s %s (%s)" % (pic[0], pic[1], cell(r, "%.2f")))
            kept_targets.append(t)
        print()

    before_big = None
    if args.before:
        before, _, _, _ = load(args.before)
        before_big = Target("(across runs) decode 4096, fresh >= 0.7 x warm before the change")
        print("Our decoder on the 4096 x 4096 pictures: the warm heap of the earlier run "
              "(--before) beside this run\n")
        print("| picture | warm before | warm now | fresh now | fresh now / warm before |")
        print("|---|---:|---:|---:|---:|")
        for pic in gen + real:
            if not is_4096(pic[1]):
                continue
            key = ("decode", "ours") + pic
            b, w, f = before.get(key), warm.get(key), fresh.get(key)
            print("| %s | %s | %s | %s | %s |" % (pic[0], cell(b, "%.0f"), cell(w, "%.0f"),
                                                 cell(f, "%.0f"), cell(ratio(f, b), "%.2f")))
            before_big.check(ratio(f, b), 0.7, pic[0])
        print()

    print("```")
    print("Targets, generated pictures, warm heap")
    for t in (dec_stb, dec_qoi, dec_mem, enc_qoi):
        print(t.line())
    print("Targets, fresh buffers and real pictures")
    for t in (big, real_enc, real_qoi, real_stb):
        print(t.line())
    if before_big:
        print(before_big.line())
    print("Targets, one process (a batch), real pictures")
    for t in [warm_qoi, warm_stb] + kept_targets:
        print(t.line())
    for heap, failed in (("warm", failed_w), ("fresh", failed_f), ("heap-ours", failed_h)):
        for key, why in sorted(failed.items()):
            print("  FAILED (%s) %s: %s" % (heap, "/".join(key), why))
    print("```")
    return 1 if failed_w or failed_f or failed_h else 0


if __name__ == "__main__":
    sys.exit(main())
