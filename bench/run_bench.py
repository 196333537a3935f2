#!/usr/bin/env python3
"""Times whole processes side by side in one run and prints ratios.

For every shared photo: `pixmill convert` in each classic mode against the bare decode of the same
photo and against chafa at the same 80-column grid; glyph modes against chafa's most careful symbol
search. Median of several runs per command.

usage: bench/run_bench.py [--build build] [--images DIR] [--runs 5] [--classic-only|--glyph-only]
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
                    t = timed([pixmill, "convert", photo, "-o", out, "--quiet"] + flags, a.runs)
                    t_fit = t_fit or t
                    print("  %-24s %.3f  x%.2f decode  x%.2f chafa-careful  x%.2f glyphfit"
                          % (label, t, t / t_dec, t / t_care, t / t_fit))


if __name__ == "__main__":
    main()
