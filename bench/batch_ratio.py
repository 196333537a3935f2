#!/usr/bin/env python3
"""A batch of pictures against the same pictures converted one process at a time.

The shared photos are repeated (as numbered copies) up to COUNT files. The batch converts them all
with one `pixmill convert ... -o DIR/` (-j as given, default one per core); the baseline runs
`pixmill convert` once per picture, one after another, and adds the times up. Prints both and their
ratio, measured in the same run.

usage: bench/batch_ratio.py [--build build] [--images DIR] [--count 100] [--jobs N] [-- extra options]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def run(cmd):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--images", default=os.path.join(ROOT, "tests", "data", "images"))
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=0)
    ap.add_argument("extra", nargs="*", help="options for every conversion, after --")
    a = ap.parse_args()
    pixmill = os.path.join(a.build, "pixmill")
    photos = sorted(f for f in os.listdir(a.images) if f.lower().endswith((".png", ".jpg", ".jpeg", ".bmp")))
    with tempfile.TemporaryDirectory() as tmp:
        pics = []
        for i in range(a.count):
            src = photos[i % len(photos)]
            stem, ext = os.path.splitext(src)
            dst = os.path.join(tmp, "%s_%03d%s" % (stem, i, ext))
            shutil.copyfile(os.path.join(a.images, src), dst)
            pics.append(dst)
        single_dir = os.path.join(tmp, "single")
        os.mkdir(single_dir)
        single = 0.0
        for p in pics:
            out = os.path.join(single_dir, os.path.splitext(os.path.basename(p))[0] + ".ans")
            single += run([pixmill, "convert", p, "-o", out, "--quiet"] + a.extra)
        jobs = ["-j", str(a.jobs)] if a.jobs > 0 else []
        batch = run([pixmill, "convert"] + pics + ["-o", os.path.join(tmp, "batch") + "/", "--quiet"] + jobs + a.extra)
        same = all(
            open(os.path.join(single_dir, f), "rb").read()[:-128] == open(os.path.join(tmp, "batch", f), "rb").read()[:-128]
            for f in os.listdir(single_dir))
        print("%d pictures (%s), options: %s" % (a.count, ", ".join(photos), " ".join(a.extra) or "defaults"))
        print("one process per picture, summed: %7.2f s" % single)
        print("one batch (%s):%s %7.2f s" % ("-j %d" % a.jobs if a.jobs else "one per core",
                                             " " * max(0, 14 - len(str(a.jobs))), batch))
        print("batch / singles: %.2f   outputs equal (SAUCE date aside): %s" % (batch / single, same))


if __name__ == "__main__":
    main()
