#!/usr/bin/env python3
"""Times whole processes side by side in one run and prints ratios.

For every shared photo: `pixmill convert` in each classic mode against the bare decode of the same
photo and against chafa at the same 80-column grid; glyph modes against chafa's most careful symbol
search. Median of several runs per command.

With --before OLD_BUILD the glyph modes of an older build are timed in the same run, each run of the old
and the new program in turn, and the new time is given as a fraction of the old.

usage: bench/run_bench.py [--build build] [--images DIR] [--runs 5] [--classic-only|--glyph-only]
                          [--before OLD_BUILD]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PHOTOS = ["astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg"]
CLASSIC = ["hybrid", "hires", "shades", "cartoon", "colorbook"]
GLYPH = [("glyphfit", ["--mode", "glyphfit"]),
         ("autoshader", ["--mode", "autoshader"]),
         ("glyphfit hq", ["--mode", "glyphfit", "--style", "hqmode"]),
         ("korvelshade", ["--mode", "korvelshade"]),
         ("photo", ["--style", "photo"])]


def timed(cmd, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - t0)
        if r.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    return statistics.median(times)


def timed_pair(old, new, runs):
    """Medians of `old` and `new`, run in turn so that both meet the same load."""
    t_old, t_new = [], []
    for _ in range(runs):
        t_old.append(timed(old, 1))
        t_new.append(timed(new, 1))
    return statistics.median(t_old), statistics.median(t_new)


def rows_of(pixmill, photo, tmp):
    out = os.path.join(tmp, "rows.bin")
    subprocess.run([pixmill, "convert", photo, "-o", out, "--quiet"], check=True)
    return os.path.getsize(out) // 160


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--images", default=os.path.join(ROOT, "tests", "data", "images"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--classic-only", action="store_true")
    ap.add_argument("--glyph-only", action="store_true")
    ap.add_argument("--before", help="an older build folder whose glyph modes are timed beside this one's")
    a = ap.parse_args()
    pixmill = os.path.join(a.build, "pixmill")
    decode = os.path.join(a.build, "bench", "decode_only")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.bin")
        print("median of %d runs, whole processes; seconds" % a.runs)
        for name in PHOTOS:
            photo = os.path.join(a.images, name)
            rows = rows_of(pixmill, photo, tmp)
            size = "80x%d" % rows
            t_dec = timed([decode, photo], a.runs)
            print("\n%s (%s)  decode %.3f" % (name, size, t_dec))
            if not a.glyph_only:
                t_chafa = timed(["chafa", "-f", "symbols", "-c", "16/8", "--symbols",
                                 "space+solid+half+stipple", "-s", size, photo], a.runs)
                print("  chafa default            %.3f" % t_chafa)
                for mode in CLASSIC:
                    t = timed([pixmill, "convert", photo, "-o", out, "--quiet", "--mode", mode], a.runs)
                    print("  %-24s %.3f  x%.2f decode  x%.2f chafa" % (mode, t, t / t_dec, t / t_chafa))
            if not a.classic_only:
                t_care = timed(["chafa", "-f", "symbols", "-c", "16", "-w", "9", "--symbols",
                                "block+border+ascii+space+stipple", "-s", size, photo], a.runs)
                print("  chafa careful            %.3f" % t_care)
                t_fit = None
                for label, flags in GLYPH:
                    cmd = [pixmill, "convert", photo, "-o", out, "--quiet"] + flags
                    if a.before:
                        old = [os.path.join(a.before, "pixmill")] + cmd[1:]
                        t_old, t = timed_pair(old, cmd, a.runs)
                        was = "  before %.3f (x%.2f)" % (t_old, t / t_old)
                    else:
                        t, was = timed(cmd, a.runs), ""
                    t_fit = t_fit or t
                    print("  %-24s %.3f  x%.2f decode  x%.2f chafa-careful  x%.2f glyphfit%s"
                          % (label, t, t / t_dec, t / t_care, t / t_fit, was))


if __name__ == "__main__":
    main()
