#!/usr/bin/env python3
"""Whole `tarvo-rle convert` processes on real pictures, as a user runs them.

    bench/batch_bench.py --new BIN --base PROGRAM --pictures DIR [--rounds N]

BIN is the folder holding this tree's tarvo-rle; PROGRAM is tarvo-rle built
from an earlier commit (scripts/bench.sh builds it from TARVO_BENCH_BASE);
DIR is bench/collect_pictures.sh's folder. The script compresses, with this
tree's tarvo-rle, two of Debian's boot screens at 1920 x 1080 (desktop-base's
emerald and homeworld GRUB backgrounds) and tiles of 256 x 256 cut from the
real 4096 x 4096 pictures, then measures:

- a batch: `convert --to bmp -q -j 1 -d OUT` of 120 files of 1920 x 1080 (60
  copies of each boot screen) into an empty folder, by this tree's program
  (large buffers kept for reuse), the same program with TARVO_LARGE_BLOCKS=heap
  (every block from the ordinary heap) and =fresh (a mapping of its own for
  every large block, unmapped when given back), and the earlier tree's;
- a fresh process: the same command on one file of 1920 x 1080 and on one of
  4096 x 4096, this tree's program against the earlier tree's;
- scaling: `-j 8` against `-j 1` on 2000 files of 256 x 256 and on 200 of
  1920 x 1080, this tree's program (and on the ordinary heap, to compare),
  beside a control that only copies the same outputs with `cp` at the same
  parallelism (as many `cp` processes as jobs, each copying its share):
  the kernel's write path and the file system cap any batch there, so a
  batch is measured against what copying its outputs costs;
- the serial start of the 2000-file batch at `-j 8`, this tree's program
  and the earlier tree's: the wall time until the program's second thread
  appears in /proc (polled every 0.2 ms) and its first thread's CPU time
  until then (/proc schedstat), against the batch's wall time. The first
  thread runs alone for the program's start, the command line and the
  planning of every output; from there on it is one of the workers.

Every file, the outputs included, is in /dev/shm where it is writable (a
tmpfs): a batch writes hundreds of megabytes, whose write-back to a disk would
otherwise set the pace. The commands of one measure run in turn, round after round, so that a change
in the load of a shared machine falls on all of them alike; each figure is the
median over the rounds of the wall time and of the CPU time (user and system,
of the process and its threads). Ratios are of medians from this one run.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, env=None, cwd=None):
    """Wall and CPU seconds of one process; fails loudly when it fails."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(argv[:6]), err))
    return wall, usage.ru_utime + usage.ru_stime


def main_thread_share(argv, env):
    """Wall seconds of one process, and the wall and CPU seconds of its first
    thread before a second one started (the serial start: the process's
    start, the command line and the planning of every output)."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    serial_wall, serial_ns = None, 0
    while serial_wall is None:
        try:
            with open("/proc/%d/task/%d/schedstat" % (p.pid, p.pid)) as f:
                ns = int(f.read().split()[0])
            threads = len(os.listdir("/proc/%d/task" % p.pid))
            with open("/proc/%d/stat" % p.pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError, ValueError):
            break
        if threads > 1 or state == "Z":
            serial_wall, serial_ns = time.perf_counter() - start, ns
        else:
            serial_ns = ns
            time.sleep(0.0002)
    _, status, _ = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv[:6]))
    return wall, serial_wall if serial_wall is not None else wall, serial_ns / 1e9


def copy_control(jobs, files):
    """The outputs in `files` copied to OUT by `jobs` cp processes at once."""
    def argv(out):
        share = (len(files) + jobs - 1) // jobs
        parts = [files[i:i + share] for i in range(0, len(files), share)]
        script = " ".join("cp -t '%s' %s &" % (out, " ".join("'%s'" % f for f in part))
                          for part in parts)
        return ["sh", "-c", script + " wait"]
    return argv


def environment(large_blocks=None):
    env = dict(os.environ)
    env.pop("TARVO_LARGE_BLOCKS", None)
    env["QT_QPA_PLATFORM"] = "offscreen"
    if large_blocks:
        env["TARVO_LARGE_BLOCKS"] = large_blocks
    return env


def compress(rle, sources, folder):
    """Each source picture as a compressed file in `folder`; their paths."""
    os.makedirs(folder, exist_ok=True)
    out = []
    for src in sources:
        path = os.path.join(folder, os.path.splitext(os.path.basename(src))[0] + ".bmp")
        run([rle, "convert", "--to", "rle", "-q", "-o", path, src], environment())
        out.append(path)
    return out


def copies(files, count, folder):
    """`count` files in `folder`, copies of `files` in turn."""
    os.makedirs(folder, exist_ok=True)
    out = []
    for i in range(count):
        path = os.path.join(folder, "%04d.bmp" % i)
        shutil.copyfile(files[i % len(files)], path)
        out.append(path)
    return out


class Measure:
    """Commands measured in turn, round after round."""

    def __init__(self, work):
        self.work, self.cases, self.times = work, [], {}

    def add(self, name, argv_of_out, env):
        self.cases.append((name, argv_of_out, env))

    def go(self, rounds):
        for _ in range(rounds):
            for name, argv_of_out, env in self.cases:
                out = os.path.join(self.work, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                self.times.setdefault(name, []).append(run(argv_of_out(out), env))
        shutil.rmtree(os.path.join(self.work, "out"), ignore_errors=True)

    def wall(self, name):
        return statistics.median(t[0] for t in self.times[name])

    def cpu(self, name):
        return statistics.median(t[1] for t in self.times[name])


def convert(program, jobs, files):
    return lambda out: [program, "convert", "--to", "bmp", "-q", "-j", str(jobs), "-d", out] + files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--new", required=True, help="folder of this tree's tarvo-rle")
    ap.add_argument("--base", required=True, help="an earlier tree's tarvo-rle")
    ap.add_argument("--base-name", default="earlier tree")
    ap.add_argument("--pictures", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--jobs", type=int, default=8)
    args = ap.parse_args()
    new = os.path.join(args.new, "tarvo-rle")
    base = args.base
    boot = ["/usr/share/desktop-base/emerald-theme/grub/grub-16x9.png",
            "/usr/share/desktop-base/homeworld-theme/grub/grub-16x9.png"]
    big = os.path.join(args.pictures, "screen-wall-4096.png")

    # In memory (/dev/shm) where there is a tmpfs: the outputs of a batch are
    # hundreds of megabytes, and the disk's write-back would otherwise set
    # the pace and its noise.
    shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="tarvo-batch-", dir=shm)
    try:
        # The boot screens under their theme's name.
        named = []
        for src in boot:
            theme = src.split("/")[-3].replace("-theme", "")
            dst = os.path.join(work, "boot-%s.png" % theme)
            shutil.copyfile(src, dst)
            named.append(dst)
        screens = compress(new, named, os.path.join(work, "one"))
        large = compress(new, [big], os.path.join(work, "one"))
        tiles_png = os.path.join(work, "tiles-png")
        os.makedirs(tiles_png)
        for name in ("screen-wall-4096", "wallpaper-emerald-4096", "boot-spacefun-4096"):
            subprocess.run(["convert", os.path.join(args.pictures, name + ".png"), "-crop",
                            "256x256", "+repage", os.path.join(tiles_png, name + "-%03d.png")],
                           check=True)
        tiles = compress(new, sorted(os.path.join(tiles_png, f) for f in os.listdir(tiles_png)),
                         os.path.join(work, "tiles"))
        batch120 = copies(screens, 120, os.path.join(work, "batch120"))
        batch200 = copies(screens, 200, os.path.join(work, "batch200"))
        batch2000 = copies(tiles, 2000, os.path.join(work, "batch2000"))

        load = " ".join(open("/proc/loadavg").read().split()[:3])
        print("%d cores (`nproc`), load average %s at the start; %d rounds a figure\n"
              % (os.cpu_count(), load, args.rounds))

        batch = Measure(work)
        batch.add("kept", convert(new, 1, batch120), environment())
        batch.add("heap", convert(new, 1, batch120), environment("heap"))
        batch.add("fresh", convert(new, 1, batch120), environment("fresh"))
        batch.add("base", convert(base, 1, batch120), environment())
        batch.go(args.rounds)

        single = Measure(work)
        for which, f in (("1080", screens[0]), ("4096", large[0])):
            single.add("kept-" + which, convert(new, 1, [f]), environment())
            single.add("heap-" + which, convert(new, 1, [f]), environment("heap"))
            single.add("base-" + which, convert(base, 1, [f]), environment())
        single.go(args.rounds * 3)

        scaling = Measure(work)
        for name, files in (("256", batch2000), ("1080", batch200)):
            for jobs in (1, args.jobs):
                scaling.add("kept-%s-j%d" % (name, jobs), convert(new, jobs, files),
                            environment())
                scaling.add("heap-%s-j%d" % (name, jobs), convert(new, jobs, files),
                            environment("heap"))
        # The control: the outputs of each batch, copied.
        for name, files in (("256", batch2000), ("1080", batch200)):
            made = os.path.join(work, "made-" + name)
            os.makedirs(made)
            run(convert(new, args.jobs, files)(made), environment())
            outputs = sorted(os.path.join(made, f) for f in os.listdir(made))
            for jobs in (1, args.jobs):
                scaling.add("cp-%s-j%d" % (name, jobs), copy_control(jobs, outputs), None)
        scaling.go(args.rounds)

        shares = {}
        for which, program in (("this", new), ("base", base)):
            for _ in range(args.rounds):
                out = os.path.join(work, "out-share")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                shares.setdefault(which, []).append(main_thread_share(
                    convert(program, args.jobs, batch2000)(out), environment()))
            shutil.rmtree(os.path.join(work, "out-share"), ignore_errors=True)
        load_end = " ".join(open("/proc/loadavg").read().split()[:3])
    finally:
        shutil.rmtree(work, ignore_errors=True)

    targets = []

    def target(what, r, limit, at_most):
        met = r <= limit if at_most else r >= limit
        targets.append("  %-70s %s (%.2f)" % (what, "met" if met else "MISSED", r))

    def ms(s):
        return "%.0f" % (s * 1e3)

    print("### A batch: 120 files of 1920 x 1080, `convert --to bmp -q -j 1 -d OUT`\n")
    print("| large blocks | wall ms | CPU ms | wall / heap | CPU / heap |")
    print("|---|---:|---:|---:|---:|")
    rows = (("kept for reuse (this tree)", "kept"), ("ordinary heap (TARVO_LARGE_BLOCKS=heap)",
                                                     "heap"),
            ("a mapping each, unmapped (TARVO_LARGE_BLOCKS=fresh)", "fresh"),
            ("%s" % args.base_name, "base"))
    for label, key in rows:
        print("| %s | %s | %s | %.2f | %.2f |" % (
            label, ms(batch.wall(key)), ms(batch.cpu(key)), batch.wall(key) / batch.wall("heap"),
            batch.cpu(key) / batch.cpu("heap")))
    print()
    target("batch of 120 x 1920 x 1080, wall <= 1.1 x the ordinary heap",
           batch.wall("kept") / batch.wall("heap"), 1.1, True)

    print("### A fresh process: `convert --to bmp -q -j 1` of one file\n")
    print("| picture | this tree wall ms (CPU) | ordinary heap wall ms (CPU) | "
          "%s wall ms (CPU) | this / %s, wall (CPU) |" % (args.base_name, args.base_name))
    print("|---|---:|---:|---:|---:|")
    for which, label in (("1080", "1920 x 1080"), ("4096", "4096 x 4096")):
        k, h, b = "kept-" + which, "heap-" + which, "base-" + which
        print("| %s | %s (%s) | %s (%s) | %s (%s) | %.2f (%.2f) |" % (
            label, ms(single.wall(k)), ms(single.cpu(k)), ms(single.wall(h)), ms(single.cpu(h)),
            ms(single.wall(b)), ms(single.cpu(b)), single.wall(k) / single.wall(b),
            single.cpu(k) / single.cpu(b)))
        target("fresh process, %s, wall <= 1.1 x %s" % (label, args.base_name),
               single.wall(k) / single.wall(b), 1.1, True)
    print()

    print("### Scaling: `-j %d` against `-j 1`\n" % args.jobs)
    print("| files | large blocks | -j 1 wall ms | -j %d wall ms | speed-up | -j 1 CPU ms | "
          "-j %d CPU ms |" % (args.jobs, args.jobs))
    print("|---|---|---:|---:|---:|---:|---:|")
    for name, label in (("256", "2000 of 256 x 256"), ("1080", "200 of 1920 x 1080")):
        for kind, kind_label in (("kept", "kept for reuse"), ("heap", "ordinary heap")):
            one, many = "%s-%s-j1" % (kind, name), "%s-%s-j%d" % (kind, name, args.jobs)
            print("| %s | %s | %s | %s | %.2f | %s | %s |" % (
                label, kind_label, ms(scaling.wall(one)), ms(scaling.wall(many)),
                scaling.wall(one) / scaling.wall(many), ms(scaling.cpu(one)),
                ms(scaling.cpu(many))))
        for jobs in (1, args.jobs):
            print("| %s | control: `cp` of its outputs, %d at once | | | | %s wall | |" % (
                label, jobs, ms(scaling.wall("cp-%s-j%d" % (name, jobs)))))
        target("-j %d >= 6 x -j 1, %s" % (args.jobs, label),
               scaling.wall("kept-%s-j1" % name) / scaling.wall("kept-%s-j%d" % (name, args.jobs)),
               6.0, False)
        target("-j %d <= 1.1 x cp of its outputs, %d at once, %s" % (args.jobs, args.jobs, label),
               scaling.wall("kept-%s-j%d" % (name, args.jobs)) /
               scaling.wall("cp-%s-j%d" % (name, args.jobs)), 1.1, True)
    print()

    print("### The serial start of 2000 files of 256 x 256 at `-j %d`\n" % args.jobs)
    print("Before its second thread starts, the program runs on one: its start, the command "
          "line and the planning of every output. Wall time to the second thread (and the "
          "first thread's CPU time until then), against the batch's wall time.\n")
    print("| program | batch wall ms | serial start wall ms (CPU ms) | share of the batch |")
    print("|---|---:|---:|---:|")
    for which, label in (("this", "this tree"), ("base", args.base_name)):
        wall = statistics.median(t[0] for t in shares[which])
        serial = statistics.median(t[1] for t in shares[which])
        serial_cpu = statistics.median(t[2] for t in shares[which])
        print("| %s | %s | %s (%s) | %.1f %% |" % (label, ms(wall), ms(serial), ms(serial_cpu),
                                                  100 * serial / wall))
        if which == "this":
            target("serial start's share of the 2000-file batch < 10 %",
                   100 * serial / wall, 10, True)
    print()

    print("Load average at the end: %s\n" % load_end)
    print("```")
    print("Targets")
    print("\n".join(targets))
    print("```")
    return 0


if __name__ == "__main__":
    sys.exit(main())
