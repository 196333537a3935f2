#!/usr/bin/env python3
"""Side-by-side picture quality of pixmill and peer converters, judged by the same eyes.

For every photo: pixmill at the program's defaults, in each render mode and with the style hqmode; chafa
(16 colours, symbols restricted to CP437's space, shades and blocks, --dither none|ordered|diffusion, each with
rgb and din99d colour spaces) and img2txt (-d none|fstein) at the same 80 x R grid as pixmill's default output.
Each peer's ANSI output is parsed into 80 x R CP437 cells with DOS attributes and written as a TheDraw .bin, so
every rendering is drawn with the same 8x16 BIOS font in the VGA colours and scored by build/bench/quality_measure:
mean CIEDE2000 per cell at 80 x R (lower is better), SSIM of luma at 160 x 2R (from a viewing distance) and SSIM of
luma at 640 x 16R (the screen at 1:1; higher is better).

The pictures are the 18 shared photos (../shared/images and ../shared/images/more), split into two fixed halves:
sorted by file name, alternately into half A and half B. Choose settings on one half (--half A) and confirm them on
the other (--half B), so that a choice tuned to a few pictures shows.

usage: bench/quality_table.py [--build build] [--images DIR] [--photos astronaut,chelsea,...] [--half A|B]
                              [--no-modes] [--no-peers] [--variant 'LABEL: FLAGS']... [--variants FILE]
                              [--keep DIR] [--ansilove-check]
  --variant adds a pixmill conversion with those convert flags (repeatable); --variants reads such lines from a
  file ('#' starts a comment). --keep keeps the .bin files (and peers' raw output) in DIR.
  --ansilove-check also draws one chafa and one img2txt output through ansilove and scores that PNG beside the
  parsed cells, as a check that the parsing matches what a real viewer shows.
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PHOTOS = ["astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg", "chelsea151.bmp", "coffee16.png"] + \
    ["more/" + n for n in ("aero1.jpg", "aloeL.jpg", "apple.jpg", "board.jpg", "building.jpg", "chicky_512.png",
                           "graf1.png", "leuvenA.jpg", "licenseplate_motion.jpg", "orange.jpg", "pic5.png",
                           "rubberwhale1.png")]


def stem_of(photo):
    return os.path.basename(photo).split(".")[0]


# The fixed split: sorted by name, alternately A and B.
HALF = {stem_of(p): "AB"[i % 2] for i, p in enumerate(sorted(PHOTOS, key=stem_of))}
SHARED_IMAGES = os.path.join(os.path.dirname(ROOT), "shared", "images")
MODES = ["hybrid", "hires", "shades", "cartoon", "colorbook", "glyphfit", "autoshader"]

# ANSI colour order (black red green yellow blue magenta cyan white) to DOS/VGA order
# (black blue green cyan red magenta brown light grey).
ANSI_TO_DOS = [0, 4, 2, 6, 1, 5, 3, 7]
# The Unicode characters the peers may print, as CP437 codes.
UNICODE_TO_CP437 = {" ": 32, "░": 176, "▒": 177, "▓": 178, "█": 219, "▄": 220, "▌": 221, "▐": 222, "▀": 223}
CSI = re.compile(r"\x1b\[([0-9;?]*)([@-~])")


class SgrState:
    """Colours as a VGA text screen with iCE colours shows them: bold (or 90-97) lights the foreground,
    blink (or 100-107) lights the background; reverse swaps the two."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.fg, self.bg = 7, 0  # ANSI numbers 0..15
        self.bold = self.blink = self.reverse = False

    def apply(self, params):
        codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        for c in codes:
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 5 or c == 6:
                self.blink = True
            elif c == 7:
                self.reverse = True
            elif c == 22:
                self.bold = False
            elif c == 25:
                self.blink = False
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = c - 30
            elif c == 39:
                self.fg = 7
            elif 40 <= c <= 47:
                self.bg = c - 40
            elif c == 49:
                self.bg = 0
            elif 90 <= c <= 97:
                self.fg = c - 90 + 8
            elif 100 <= c <= 107:
                self.bg = c - 100 + 8

    def attribute(self):
        fg = self.fg | (8 if self.bold else 0)
        bg = self.bg | (8 if self.blink else 0)
        if self.reverse:
            fg, bg = bg, fg

        def dos(a):
            return ANSI_TO_DOS[a & 7] | (a & 8)

        return (dos(bg) << 4) | dos(fg)


def parse_ansi_cells(text, rows, unicode_text):
    """Parses SGR-coloured text into rows x 80 (char, attribute) cells. `unicode_text`: the characters are Unicode
    (mapped through UNICODE_TO_CP437, ASCII as it is); otherwise each character is a CP437 byte (text decoded as
    Latin-1). A row that reaches the 80th column wraps before the next character, and a line ending right there
    does not add an empty row (as terminals do). Raises ValueError on characters outside the mapping or on a
    grid that is not 80 x rows."""
    cells = [[(32, 7)] * 80 for _ in range(rows)]
    state = SgrState()
    row = col = 0
    used_rows = 0
    pos = 0
    unknown = set()
    while pos < len(text):
        ch = text[pos]
        if ch == "\x1b":
            m = CSI.match(text, pos)
            if not m:
                raise ValueError("bad escape at %d" % pos)
            if m.group(2) == "m":
                state.apply(m.group(1))
            pos = m.end()
            continue
        pos += 1
        if ch == "\n":
            row += 1
            col = 0
            continue
        if ch == "\r":
            col = 0
            continue
        if col == 80:
            row += 1
            col = 0
        if unicode_text:
            code = UNICODE_TO_CP437.get(ch, ord(ch) if 32 <= ord(ch) < 127 else None)
        else:
            code = ord(ch)
        if code is None:
            unknown.add(ch)
            code = 63
        if row >= rows:
            raise ValueError("more than %d rows" % rows)
        cells[row][col] = (code, state.attribute())
        used_rows = max(used_rows, row + 1)
        col += 1
    if unknown:
        raise ValueError("characters outside CP437's shades and blocks: %s" % "".join(sorted(unknown)))
    if used_rows != rows:
        raise ValueError("%d rows, expected %d" % (used_rows, rows))
    return cells


def cells_to_bin(cells):
    out = bytearray()
    for r in cells:
        for ch, attr in r:
            out += bytes((ch, attr))
    return bytes(out)


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(map(shlex.quote, cmd)), r.stderr.decode(errors="replace")))
    return r.stdout


def chafa_cmd(photo, rows, dither, space):
    cmd = ["chafa", "-f", "symbols", "-c", "16", "-w", "9", "-p", "off", "--symbols", "space+solid+half+stipple",
           "--dither", dither, "--size", "80x%d" % rows, "--stretch", "--threads", "1"]
    if space:
        cmd += ["--color-space", space]
    return cmd + [photo]


PEERS = [("chafa %s%s" % (d, " din99d" if s else ""), "chafa", (d, s))
         for d in ("none", "ordered", "diffusion") for s in (None, "din99d")] + \
        [("img2txt %s" % d, "img2txt", d) for d in ("none", "fstein")]


def peer_bin(kind, arg, photo, rows, out_bin, raw_out):
    if kind == "chafa":
        raw = run(chafa_cmd(photo, rows, arg[0], arg[1]))
        text, uni = raw.decode("utf-8"), True
    else:
        raw = run(["img2txt", "-W", "80", "-H", str(rows), "-d", arg, "-f", "ansi", photo])
        text, uni = raw.decode("latin-1"), False
    with open(raw_out, "wb") as f:
        f.write(raw)
    with open(out_bin, "wb") as f:
        f.write(cells_to_bin(parse_ansi_cells(text, rows, uni)))


def to_cp437_ansi(raw_utf8):
    """chafa's UTF-8 output as a DOS ANSI file for ansilove: characters to CP437 bytes; every SGR becomes a full
    restatement "0;[1;][5;][7;]3x;4x" (bright foreground as bold, bright background as blink for iCE), since DOS
    viewers know neither 90-107 nor the 22/25 switches."""
    text = raw_utf8.decode("utf-8")
    st = {"fg": 37, "bg": 40, "fgb": False, "bgb": False, "rev": False}

    def sgr(m):
        if m.group(2) != "m":
            return ""
        for p in (m.group(1) or "0").split(";"):
            c = int(p) if p else 0
            if c == 0:
                st.update(fg=37, bg=40, fgb=False, bgb=False, rev=False)
            elif c == 7:
                st["rev"] = True
            elif 30 <= c <= 37 or 90 <= c <= 97:
                st.update(fg=30 + c % 10, fgb=c >= 90)
            elif 40 <= c <= 47 or 100 <= c <= 107:
                st.update(bg=40 + c % 10, bgb=c >= 100)
            elif c == 39:
                st.update(fg=37, fgb=False)
            elif c == 49:
                st.update(bg=40, bgb=False)
        codes = ["0"] + (["1"] if st["fgb"] else []) + (["5"] if st["bgb"] else []) + (["7"] if st["rev"] else [])
        return "\x1b[" + ";".join(codes + [str(st["fg"]), str(st["bg"])]) + "m"

    # Every row is 80 cells wide: a DOS viewer wraps there by itself, so the line endings would add empty rows.
    text = CSI.sub(sgr, text).replace("\n", "")
    return bytes(UNICODE_TO_CP437.get(ch, ord(ch)) for ch in text)


def score(measure, photo, bins):
    out = run([measure, photo] + bins).decode()
    res = {}
    for line in out.splitlines():
        f = line.split(None, 8)
        res[f[8]] = (float(f[1]), float(f[3]), float(f[5]), int(f[7]))
    return res


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--images", default=SHARED_IMAGES if os.path.isdir(SHARED_IMAGES)
                    else os.path.join(ROOT, "tests", "data", "images"))
    ap.add_argument("--photos", default=",".join(stem_of(p) for p in PHOTOS))
    ap.add_argument("--half", choices=["A", "B"], help="only the pictures of this half")
    ap.add_argument("--no-modes", action="store_true", help="only the defaults and the --variant conversions")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--variant", action="append", default=[])
    ap.add_argument("--variants")
    ap.add_argument("--keep")
    ap.add_argument("--ansilove-check", action="store_true")
    ap.add_argument("--summary", action="store_true",
                    help="end with each pixmill conversion's figures on every picture, its means per half and how "
                         "often it beat the best peer on all three")
    ap.add_argument("-j", "--jobs", type=int, default=2)
    a = ap.parse_args()
    pixmill = os.path.join(a.build, "pixmill")
    measure = os.path.join(a.build, "bench", "quality_measure")

    variants = []
    if not a.no_modes:
        variants += [(m, ["--mode", m]) for m in MODES] + [("--style hqmode", ["--style", "hqmode"])]
    lines = list(a.variant)
    if a.variants:
        with open(a.variants) as f:
            lines += [ln.split("#")[0].strip() for ln in f]
    for ln in lines:
        if ln:
            label, _, flags = ln.partition(":")
            variants.append((label.strip(), shlex.split(flags)))

    by_name = {stem_of(p): p for p in PHOTOS}
    photos = [by_name.get(n, n) for n in a.photos.split(",") if n]
    if a.half:
        photos = [p for p in photos if HALF.get(stem_of(p)) == a.half]
    tmp = a.keep or tempfile.mkdtemp(prefix="quality_table_")
    os.makedirs(tmp, exist_ok=True)
    wins = {}
    summary = {}  # label -> [(photo, dE00, SSIM, beats)]
    try:
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs)
        for name in photos:
            photo = os.path.join(a.images, name)
            stem = os.path.join(tmp, stem_of(name))
            run([pixmill, "convert", photo, "-o", stem + ".default.bin", "--quiet"])
            rows = os.path.getsize(stem + ".default.bin") // 160
            jobs = []
            pix = [("defaults (hybrid)", stem + ".default.bin")]
            for i, (label, flags) in enumerate(variants):
                out = "%s.v%02d.bin" % (stem, i)
                pix.append((label, out))
                jobs.append(pool.submit(run, [pixmill, "convert", photo, "-o", out, "--quiet"] + flags))
            peers = []
            if not a.no_peers:
                for i, (label, kind, arg) in enumerate(PEERS):
                    out = "%s.p%02d.bin" % (stem, i)
                    peers.append((label, out))
                    jobs.append(pool.submit(peer_bin, kind, arg, photo, rows, out, out[:-4] + ".ans"))
            for j in jobs:
                j.result()
            res = score(measure, photo, [p for _, p in pix + peers])

            half = HALF.get(stem_of(name), "-")
            print("\n%s (half %s)  80x%d              dE00  SSIM2R SSIM16R" % (name, half, rows))
            best = [None, None, None]
            if peers:
                best = [min(res[p][0] for _, p in peers), max(res[p][1] for _, p in peers),
                        max(res[p][2] for _, p in peers)]
                best_by = [min(peers, key=lambda p: res[p[1]][0])[0], max(peers, key=lambda p: res[p[1]][1])[0],
                           max(peers, key=lambda p: res[p[1]][2])[0]]
            for label, path in pix:
                de, ss, sf, r = res[path]
                beats = bool(peers) and de < best[0] and ss > best[1] and sf > best[2]
                mark = "  beats best peer on all three" if beats else ""
                if beats:
                    wins.setdefault(label, []).append(stem_of(name))
                summary.setdefault(label, []).append((stem_of(name), half, de, ss, sf, beats))
                extra = "" if r == rows else "  (%d rows)" % r
                print("  pixmill %-28s %6.3f  %6.4f  %6.4f%s%s" % (label, de, ss, sf, extra, mark))
            for label, path in peers:
                de, ss, sf, _ = res[path]
                print("  %-36s %6.3f  %6.4f  %6.4f" % (label, de, ss, sf))
            if peers:
                summary.setdefault("best peer", []).append((stem_of(name), half, best[0], best[1], best[2], False))
                print("  best peer: dE00 %s %.3f; SSIM2R %s %.4f; SSIM16R %s %.4f" % (
                    best_by[0], best[0], best_by[1], best[1], best_by[2], best[2]))
            if a.ansilove_check and not a.no_peers:
                ansilove_check(measure, photo, rows, peers, res, tmp)
            sys.stdout.flush()
        if a.summary and summary:
            print_summary(summary)
        if wins:
            print("\nbeat the best peer on all three figures:")
            for label, names in wins.items():
                print("  %-36s %s" % (label, ", ".join(names)))
    finally:
        if not a.keep:
            shutil.rmtree(tmp, ignore_errors=True)


def print_summary(summary):
    """One block per conversion: its three figures on every picture (* where it beats the best peer on all
    three), then the means and the count of such wins per half."""
    print("\nsummary: dE00/SSIM2R/SSIM16R per picture, * = beats the best peer on all three")
    for label, figs in summary.items():
        print("  %s" % label)
        for i in range(0, len(figs), 6):
            print("    " + "  ".join("%s%s %.2f/%.3f/%.3f%s" % (p, "(" + h + ")", de, ss, sf, "*" if b else " ")
                                    for p, h, de, ss, sf, b in figs[i:i + 6]))
        for half in ("A", "B", None):
            part = [f for f in figs if half is None or f[1] == half]
            if not part:
                continue
            n = len(part)
            print("    %-8s mean %.3f / %.4f / %.4f  wins %d of %d" % (
                "half " + half if half else "all", sum(f[2] for f in part) / n, sum(f[3] for f in part) / n,
                sum(f[4] for f in part) / n, sum(f[5] for f in part), n))


def ansilove_check(measure, photo, rows, peers, res, tmp):
    """Draws the first chafa and the first img2txt output through ansilove (iCE colours, 8-pixel font) and scores
    those PNGs beside the parsed cells: the figures should agree up to the viewers' palette differences."""
    picks = [next(p for p in peers if p[0].startswith("chafa")), next(p for p in peers if p[0].startswith("img2txt"))]
    for label, path in picks:
        raw = open(path[:-4] + ".ans", "rb").read()
        dos = os.path.join(tmp, "ansilove_in.ans")
        with open(dos, "wb") as f:
            f.write(to_cp437_ansi(raw) if label.startswith("chafa") else raw)
        png = path[:-4] + ".ansilove.png"
        run(["ansilove", "-i", "-f", "80x25", "-c", "80", "-o", png, dos])
        got = score(measure, photo, [png, "--rows", str(rows)])
        de, ss, sf, _ = next(iter(got.values()))
        print("  ansilove check %-21s %6.3f  %6.4f  %6.4f  (parsed %6.3f  %6.4f  %6.4f)" % (
            label, de, ss, sf, res[path][0], res[path][1], res[path][2]))


if __name__ == "__main__":
    main()
