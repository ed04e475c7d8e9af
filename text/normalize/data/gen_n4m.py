#!/usr/bin/python3
"""Writes n4m.txt, the gennorm2 source of the "n4m" match normalisation.

Usage: gen_n4m.py [UNICODE_DIR] > n4m.txt
UNICODE_DIR defaults to /usr/share/unicode (Debian's unicode-data package).

Per code point, the first rule that applies gives a one-step mapping:
  1. deletion of a fixed set of invisible characters;
  2. a short table of explicit mappings;
  3. U+226E and U+226F keep no mapping at all;
  4. the canonical decomposition;
  5. the compatibility decomposition, only for some tags and categories;
  6. the simple case folding.
The one-step mappings are applied again until nothing changes and put in canonical order.
A primary composite whose result is its canonical decomposition gets a round-trip ("=")
line, so that compose mode rebuilds it; every other mapped character gets a one-way (">")
line. The output is committed, so that the build needs no Python.
"""

import os
import sys

UNICODE_DIR = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"

DELETED_RANGES = [
    (0x0640, 0x0640), (0x180B, 0x180D), (0x180F, 0x180F), (0x200C, 0x200F),
    (0x202A, 0x202E), (0x2065, 0x206F), (0xFE00, 0xFE0F), (0xFE73, 0xFE73),
    (0xFFF0, 0xFFF8), (0xE0000, 0xE0000), (0xE0002, 0xE001F), (0xE0080, 0xE0FFF),
]

EXPLICIT = {
    0x0130: [0x0069],
    0x05F0: [0x05D5, 0x05D5],
    0x05F1: [0x05D5, 0x05D9],
    0x05F2: [0x05D9, 0x05D9],
    0x0D7A: [0x0D23, 0x0D4D],
    0x0D7B: [0x0D28, 0x0D4D],
    0x0D7C: [0x0D30, 0x0D4D],
    0x0D7D: [0x0D32, 0x0D4D],
    0x0D7E: [0x0D33, 0x0D4D],
    0x0D7F: [0x0D15, 0x0D4D],
    0x1F19B: [0x0033, 0x0064],
    0x1F19C: [0x0032, 0x006E, 0x0064, 0x0020, 0x0073, 0x0063, 0x0072],
    0x1F19D: [0x0020, 0x0032, 0x006B],
    0x1F19E: [0x0034, 0x006B],
    0x1F19F: [0x0038, 0x006B],
    0x1F1A0: [0x0020, 0x0035, 0x002E, 0x0031, 0x0020],
    0x1F1A1: [0x0020, 0x0037, 0x002E, 0x0031, 0x0020],
    0x1F1A2: [0x0020, 0x0032, 0x0032, 0x002E, 0x0032, 0x0020],
    0x1F1A3: [0x0020, 0x0036, 0x0030, 0x0070, 0x0020],
    0x1F1A4: [0x0020, 0x0031, 0x0032, 0x0030, 0x0070, 0x0020],
    0x1F1A5: [0x0064],
    0x1F1A6: [0x0020, 0x0068, 0x0063, 0x0020],
    0x1F1A7: [0x0020, 0x0068, 0x0064, 0x0072, 0x0020],
    0x1F1A8: [0x0020, 0x0068, 0x0069, 0x002D, 0x0072, 0x0065, 0x0073, 0x0020],
    0x1F1A9: [0x0020, 0x006C, 0x006F, 0x0073, 0x0073, 0x006C, 0x0065, 0x0073, 0x0073,
              0x0020],
    0x1F1AA: [0x0020, 0x0073, 0x0068, 0x0076, 0x0020],
    0x1F1AB: [0x0020, 0x0075, 0x0068, 0x0064, 0x0020],
    0x1F1AC: [0x0020, 0x0076, 0x006F, 0x0064, 0x0020],
}

NEVER_MAPPED = {0x226E, 0x226F}

COMPAT_EXTRA = set(range(0x0675, 0x0679)) | {0x0EB3, 0x0EDC, 0x0EDD, 0x0F77, 0x0F79} | \
    set(range(0x2135, 0x2139)) | set(range(0x3038, 0x303B)) | {0x309B, 0x309C, 0xFB4F}


def compat_used(cp, tag, gc):
    if tag in ("wide", "initial", "medial", "final"):
        return True
    if tag == "isolated":
        return cp not in (0xFDFA, 0xFDFB, 0xFDFC)
    if tag == "narrow":
        return gc in ("Lo", "Lm")
    if tag == "font":
        return gc in ("Lu", "Ll", "Nd") or 0xFB20 <= cp <= 0xFB28
    if tag == "compat":
        return gc in ("Lu", "Ll", "Lt") or cp in COMPAT_EXTRA
    if tag == "square":
        return cp in (0x32FF, 0x1F23B)
    return False


def read_lines(name):
    with open(os.path.join(UNICODE_DIR, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_range(text):
    if ".." in text:
        lo, hi = text.split("..")
        return int(lo, 16), int(hi, 16)
    return int(text, 16), int(text, 16)


gc_of = {}
ccc_of = {}
canonical = {}
compat = {}
first = None
for fields in read_lines("UnicodeData.txt"):
    cp = int(fields[0], 16)
    name, gc, ccc, decomp = fields[1], fields[2], int(fields[3]), fields[5]
    if name.endswith(", First>"):
        first = cp
        continue
    lo = first if name.endswith(", Last>") else cp
    first = None
    for c in range(lo, cp + 1):
        gc_of[c] = gc
        if ccc:
            ccc_of[c] = ccc
    if decomp:
        parts = decomp.split()
        if parts[0].startswith("<"):
            compat[cp] = (parts[0][1:-1], [int(p, 16) for p in parts[1:]])
        else:
            canonical[cp] = [int(p, 16) for p in parts]

simple_fold = {}
for fields in read_lines("CaseFolding.txt"):
    if fields[1] in ("C", "S"):
        simple_fold[int(fields[0], 16)] = [int(fields[2], 16)]

full_exclusion = set()
for fields in read_lines("DerivedNormalizationProps.txt"):
    if fields[1] == "Full_Composition_Exclusion":
        lo, hi = parse_range(fields[0])
        full_exclusion.update(range(lo, hi + 1))

version = None
with open(os.path.join(UNICODE_DIR, "DerivedNormalizationProps.txt"), encoding="utf-8") as f:
    head = f.readline()  # "# DerivedNormalizationProps-15.0.0.txt"
    version = head.split("-", 1)[1].rsplit(".txt", 1)[0]

S_BASE, L_BASE, V_BASE, T_BASE = 0xAC00, 0x1100, 0x1161, 0x11A7
T_COUNT, N_COUNT, S_COUNT = 28, 588, 11172


def hangul(cp):
    s = cp - S_BASE
    if not 0 <= s < S_COUNT:
        return None
    out = [L_BASE + s // N_COUNT, V_BASE + (s % N_COUNT) // T_COUNT]
    if s % T_COUNT:
        out.append(T_BASE + s % T_COUNT)
    return out


def is_mark(cp):
    return gc_of.get(cp, "Cn").startswith("M")


def one_step(cp):
    """The mapping of the first rule that applies, or None."""
    for lo, hi in DELETED_RANGES:
        if lo <= cp <= hi:
            return []
    if cp in EXPLICIT:
        return EXPLICIT[cp]
    if cp in NEVER_MAPPED:
        return None
    if cp in canonical:
        return canonical[cp]
    h = hangul(cp)
    if h:
        return h
    if cp in compat and compat_used(cp, compat[cp][0], gc_of.get(cp)):
        m = compat[cp][1]
        if len(m) > 1 and m[0] == 0x20 and all(is_mark(c) for c in m[1:]):
            m = m[1:]
        return m
    return simple_fold.get(cp)


def canonical_order(cps):
    out = list(cps)
    # Stable sort of every run of non-starters by combining class.
    i = 0
    while i < len(out):
        if ccc_of.get(out[i], 0) == 0:
            i += 1
            continue
        j = i
        while j < len(out) and ccc_of.get(out[j], 0) != 0:
            j += 1
        out[i:j] = sorted(out[i:j], key=lambda c: ccc_of.get(c, 0))
        i = j
    return out


full_cache = {}


def full_mapping(cp, depth=0):
    if cp in full_cache:
        return full_cache[cp]
    if depth > 20:
        raise SystemExit("mapping of U+%04X does not settle" % cp)
    step = one_step(cp)
    if step is None:
        result = [cp]
    elif step == [cp]:
        result = [cp]
    else:
        result = []
        for c in step:
            result.extend(full_mapping(c, depth + 1))
    full_cache[cp] = result
    return result


def nfd(cp):
    if cp in canonical:
        out = []
        for c in canonical[cp]:
            out.extend(nfd(c))
        return out
    h = hangul(cp)
    return h if h else [cp]


candidates = set(gc_of) | set(EXPLICIT)
for lo, hi in DELETED_RANGES:
    candidates.update(range(lo, hi + 1))

lines = []
for cp in sorted(candidates):
    if S_BASE <= cp < S_BASE + S_COUNT:
        continue  # gennorm2 handles Hangul syllables algorithmically
    step = one_step(cp)
    if step is None:
        continue
    mapping = canonical_order(full_mapping(cp))
    if mapping == [cp]:
        continue
    text = " ".join("%04X" % c for c in mapping)
    primary_composite = (cp in canonical and len(canonical[cp]) == 2
                         and cp not in full_exclusion)
    if primary_composite and mapping == canonical_order(nfd(cp)):
        lines.append("%04X=%s" % (cp, " ".join("%04X" % c for c in canonical[cp])))
    else:
        lines.append("%04X>%s" % (cp, text))

out = sys.stdout
out.write("# Match normalisation (\"n4m\"): gennorm2 source written by gen_n4m.py from the\n")
out.write("# Unicode %s character data. Do not edit; run the generator again.\n" % version)
out.write("* Unicode %s\n\n" % version)
out.write("# Canonical combining classes\n")
for cp in sorted(ccc_of):
    out.write("%04X:%d\n" % (cp, ccc_of[cp]))
out.write("\n# Mappings\n")
for line in lines:
    out.write(line + "\n")
