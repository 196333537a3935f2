#!/usr/bin/env python3
"""Generates core/bios_font.cpp, the built-in CP437 8x16 BIOS-style font.

Source: the VGA-style 8x16 console fonts of the Debian package console-setup-linux
(/usr/share/consolefonts/*-VGA16.psf.gz). Each CP437 code is mapped to its Unicode
character (codes 1-31 and 127 with their graphic meanings) and looked up through the
font's Unicode table. A code the chosen font lacks is taken from the next font in
FONTS; if none has it, the glyph is blank. Afterwards the glyphs the converter relies on
(shades, blocks, the small square, the blanks and the two single lines) are set to
their exact bitmaps.

Usage: tools/gen_bios_font.py [--fontdir DIR] [--out core/bios_font.cpp]
Python 3 standard library only.
"""
import argparse
import gzip
import os
import struct
import sys

# FullGreek-VGA16 carries the most CP437 shapes of the VGA fonts (true double box lines and the
# graphic control characters); Lat15-VGA16 supplies the few Latin letters it lacks.
FONTS = ["FullGreek-VGA16.psf.gz", "Lat15-VGA16.psf.gz", "Uni2-VGA16.psf.gz"]

# CP437 code -> Unicode (0 and 255 blank; 1-31 and 127 the display glyphs).
CP437 = (
    [0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
     0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
     0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC]
    + list(range(0x20, 0x7F)) + [0x2302]
    + [0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
       0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
       0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
       0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
       0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
       0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
       0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
       0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
       0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
       0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0000])
assert len(CP437) == 256

# Alternative code points a font may carry a glyph under instead of the canonical one.
ALTERNATES = {0x00B5: [0x03BC], 0x03B2: [0x00DF], 0x00DF: [0x03B2], 0x2219: [0x00B7, 0x2022],
              0x03A9: [0x2126], 0x03B5: [0x2208], 0x25AC: [0x2586], 0x2302: [0x25B3],
              0x25BA: [0x25B6, 0x25B8], 0x25C4: [0x25C0, 0x25C2]}

# Glyphs fixed exactly, rows 0..15.
FIXED = {
    0: [0x00] * 16,
    32: [0x00] * 16,
    255: [0x00] * 16,
    176: [0x22, 0x88] * 8,
    177: [0x55, 0xAA] * 8,
    178: [0xDD, 0x77] * 7 + [0xDD, 0x7F],
    219: [0xFF] * 16,
    220: [0x00] * 7 + [0xFF] * 9,
    221: [0xF0] * 16,
    222: [0x0F] * 16,
    223: [0xFF] * 8 + [0x00] * 8,
    254: [0x00] * 4 + [0x7C] * 7 + [0x00] * 5,
    179: [0x18] * 16,
    196: [0x00] * 7 + [0xFF] + [0x00] * 8,
}


def read_psf(path):
    """Returns (glyphs: list of 16-byte rows, unicode -> glyph index)."""
    data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    umap = {}
    if data[:2] == b"\x36\x04":
        mode, charsize = data[2], data[3]
        count = 512 if mode & 1 else 256
        if charsize != 16:
            raise ValueError(f"{path}: not an 8x16 font")
        glyphs = [data[4 + i * 16:4 + (i + 1) * 16] for i in range(count)]
        if mode & 2:
            pos = 4 + count * 16
            for gi in range(count):
                while True:
                    (u,) = struct.unpack_from("<H", data, pos)
                    pos += 2
                    if u == 0xFFFF:
                        break
                    if u == 0xFFFE:
                        continue  # sequences follow; skip them
                    umap.setdefault(u, gi)
        return glyphs, umap
    if data[:4] == b"\x72\xb5\x4a\x86":
        _, hsize, flags, count, charsize, height, width = struct.unpack_from("<7I", data, 4)
        if height != 16 or width != 8 or charsize != 16:
            raise ValueError(f"{path}: not an 8x16 font")
        glyphs = [data[hsize + i * 16:hsize + (i + 1) * 16] for i in range(count)]
        if flags & 1:
            pos = hsize + count * charsize
            for gi in range(count):
                end = data.index(b"\xff", pos)
                entry = data[pos:end].split(b"\xfe")[0].decode("utf-8")
                for ch in entry:
                    umap.setdefault(ord(ch), gi)
                pos = end + 1
        return glyphs, umap
    raise ValueError(f"{path}: not a PSF font")


def lookup(fonts, u):
    for name, (glyphs, umap) in fonts:
        for cand in [u] + ALTERNATES.get(u, []):
            if cand in umap:
                return name, bytes(glyphs[umap[cand]])
    return None, bytes(16)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fontdir", default="/usr/share/consolefonts")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "core", "bios_font.cpp"))
    args = ap.parse_args()
    fonts = [(n, read_psf(os.path.join(args.fontdir, n))) for n in FONTS
             if os.path.exists(os.path.join(args.fontdir, n))]
    if not fonts:
        sys.exit("no VGA16 console font found in " + args.fontdir)
    table = bytearray()
    origin = {}
    missing = []
    for code in range(256):
        if code in FIXED:
            table += bytes(FIXED[code])
            continue
        name, g = lookup(fonts, CP437[code])
        if name is None:
            missing.append(code)
        else:
            origin[name] = origin.get(name, 0) + 1
        table += g
    assert len(table) == 4096
    for name, n in origin.items():
        print(f"{name}: {n} glyphs", file=sys.stderr)
    if missing:
        print("blank (not in any font): " + ", ".join(map(str, missing)), file=sys.stderr)

    out = ["// Generated by tools/gen_bios_font.py from the VGA 8x16 console fonts of console-setup-linux",
           "// (" + ", ".join(n for n, _ in fonts if n in origin) + "). Do not edit by hand.",
           "#include \"core/types.h\"", "", "namespace pixmill {", "",
           "// clang-format off",
           "const std::array<uint8_t, 4096> BiosFont8x16 = {"]
    for code in range(256):
        row = table[code * 16:(code + 1) * 16]
        out.append("    " + ", ".join(f"0x{b:02X}" for b in row) + f",  // {code}")
    out += ["};", "// clang-format on", "", "}  // namespace pixmill", ""]
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
