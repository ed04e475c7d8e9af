#!/usr/bin/python3
"""Writes unicode_normalizer_map.txt, the character map of nlp::UnicodeNormalizer.

Run once by hand when the data should be refreshed; the output is committed and compiled
into the program as data:

    /usr/bin/python3 nlp/preproc/internal/generate_unicode_normalizer_map.py > \
        nlp/preproc/internal/unicode_normalizer_map.txt

Format: lines starting with "#" are comments; every other line is a code point in hex, a
tab, and its replacement as hex code points separated by spaces (a deletion is the code
point alone).

Input: Debian's unicode-data (UnicodeData.txt, DerivedNormalizationProps.txt, Blocks.txt).
The map has six kinds of entries, each key in exactly one kind; where two kinds would claim
a key, the earlier kind in KIND_ORDER wins:

  - other: fixed replacements (Georgian capitals to small letters, comma-below letters to
    cedilla letters, half-width Hangul to compatibility jamo, white corner brackets to
    corner brackets, Tibetan shad marks, isolated Arabic vowel marks to combining ones);
  - canonical decomposition of a fixed list of composed Arabic and Indic letters;
  - deleted: combining accents, Arabic vowel and Quranic marks, tatweel, Greek spacing
    accents and invisible format characters;
  - punctuation and symbols to ASCII;
  - digits: the decimal digits of the main block of fourteen scripts to ASCII digits;
  - compatibility: the NFKC form of every character of a few compatibility blocks (and of
    the no-break and typographic spaces) whose NFKC form differs from it.
"""
import sys

UNICODE_DIR = "/usr/share/unicode"


def read_unicode_data():
    names, ccc, decomposition, category, digit = {}, {}, {}, {}, {}
    with open(f"{UNICODE_DIR}/UnicodeData.txt", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp = int(fields[0], 16)
            names[cp] = fields[1]
            category[cp] = fields[2]
            ccc[cp] = int(fields[3])
            if fields[5]:
                parts = fields[5].split()
                compat = parts[0].startswith("<")
                if compat:
                    parts = parts[1:]
                decomposition[cp] = (compat, [int(p, 16) for p in parts])
            if fields[6]:
                digit[cp] = int(fields[6])
    return names, ccc, decomposition, category, digit


def read_ranges(path, wanted):
    """(first, last) ranges of a property file whose value is `wanted`."""
    ranges = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            code, value = [x.strip() for x in line.split(";")[:2]]
            if value != wanted:
                continue
            first, _, last = code.partition("..")
            ranges.append((int(first, 16), int(last or first, 16)))
    return ranges


def read_blocks():
    blocks = {}
    with open(f"{UNICODE_DIR}/Blocks.txt", encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            code, name = [x.strip() for x in line.split(";")]
            first, last = code.split("..")
            blocks[name] = (int(first, 16), int(last, 16))
    return blocks


NAMES, CCC, DECOMPOSITION, CATEGORY, DIGIT = read_unicode_data()
EXCLUDED = set()
for first, last in read_ranges(f"{UNICODE_DIR}/DerivedNormalizationProps.txt",
                               "Full_Composition_Exclusion"):
    EXCLUDED.update(range(first, last + 1))
COMPOSITIONS = {}
for cp, (compat, parts) in DECOMPOSITION.items():
    if not compat and len(parts) == 2 and cp not in EXCLUDED:
        COMPOSITIONS[tuple(parts)] = cp
BLOCKS = read_blocks()

S_BASE, L_BASE, V_BASE, T_BASE = 0xAC00, 0x1100, 0x1161, 0x11A7
L_COUNT, V_COUNT, T_COUNT = 19, 21, 28
N_COUNT = V_COUNT * T_COUNT
S_COUNT = L_COUNT * N_COUNT


def decompose(cp, compat):
    if S_BASE <= cp < S_BASE + S_COUNT:
        s = cp - S_BASE
        out = [L_BASE + s // N_COUNT, V_BASE + (s % N_COUNT) // T_COUNT]
        if s % T_COUNT:
            out.append(T_BASE + s % T_COUNT)
        return out
    entry = DECOMPOSITION.get(cp)
    if entry is None or (entry[0] and not compat):
        return [cp]
    out = []
    for part in entry[1]:
        out.extend(decompose(part, compat))
    return out


def reorder(cps):
    cps = list(cps)
    i = 0
    while i < len(cps):
        if CCC.get(cps[i], 0) == 0:
            i += 1
            continue
        j = i
        while j < len(cps) and CCC.get(cps[j], 0) != 0:
            j += 1
        cps[i:j] = sorted(cps[i:j], key=lambda c: CCC.get(c, 0))
        i = j
    return cps


def compose_pair(a, b):
    if L_BASE <= a < L_BASE + L_COUNT and V_BASE <= b < V_BASE + V_COUNT:
        return S_BASE + ((a - L_BASE) * V_COUNT + (b - V_BASE)) * T_COUNT
    if (S_BASE <= a < S_BASE + S_COUNT and (a - S_BASE) % T_COUNT == 0
            and T_BASE < b < T_BASE + T_COUNT):
        return a + (b - T_BASE)
    return COMPOSITIONS.get((a, b))


def compose(cps):
    if not cps:
        return cps
    out = [cps[0]]
    starter = 0
    last_class = CCC.get(cps[0], 0)
    if last_class != 0:
        last_class = 256
    for cp in cps[1:]:
        cp_class = CCC.get(cp, 0)
        composite = compose_pair(out[starter], cp)
        if composite is not None and (last_class < cp_class or last_class == 0):
            out[starter] = composite
            continue
        if cp_class == 0:
            starter = len(out)
        last_class = cp_class
        out.append(cp)
    return out


def nfkc(cp):
    return compose(reorder(decompose(cp, compat=True)))


def text(cps):
    return "".join(chr(c) for c in cps)


def span(first, last):
    return [cp for cp in range(first, last + 1) if cp in NAMES]


def other():
    entries = {}
    # Georgian capitals (Asomtavruli, Nuskhuri and Mtavruli) to Mkhedruli small letters.
    for cp in span(0x10A0, 0x10C5):
        entries[cp] = text([cp - 0x10A0 + 0x10D0])
    for cp in span(0x2D00, 0x2D25):
        entries[cp] = text([cp - 0x2D00 + 0x10D0])
    for cp in span(0x1C90, 0x1CBF):
        entries[cp] = text([cp - 0x1C90 + 0x10D0])
    # Comma below to cedilla.
    for key, value in ((0x0218, 0x015E), (0x0219, 0x015F), (0x021A, 0x0162), (0x021B, 0x0163)):
        entries[key] = text([value])
    # Half-width Hangul to compatibility jamo: one step of the compatibility decomposition
    # (NFKC would go on to the conjoining jamo).
    for cp in span(0xFFA0, 0xFFDC):
        entries[cp] = text(DECOMPOSITION[cp][1])
    # White corner brackets to corner brackets.
    entries[0x300E] = text([0x300C])
    entries[0x300F] = text([0x300D])
    # Tibetan shad marks: a tsheg and a full stop.
    for cp in span(0x0F0D, 0x0F12):
        entries[cp] = text([0x0F0B]) + "."
    # Isolated and medial forms of the Arabic vowel marks to the combining marks.
    for cp in span(0xFE70, 0xFE7F):
        if cp not in DECOMPOSITION:
            continue
        marks = [c for c in DECOMPOSITION[cp][1] if CATEGORY[c] == "Mn"]
        if len(marks) == 1:
            entries[cp] = text(marks)
    return entries


CANONICAL_DECOMPOSITIONS = [
    0x06C0, 0x06C2, 0x06D3,  # Arabic letters with hamza above
    0x0929, 0x0931, 0x0934,  # Devanagari letters with nukta
    0x09CB, 0x09CC,  # Bengali two-part vowel signs
    0x0B48, 0x0B4B, 0x0B4C,  # Oriya two-part vowel signs
    0x0B94, 0x0BCA, 0x0BCB, 0x0BCC,  # Tamil au and two-part vowel signs
    0x0C48,  # Telugu ai
    0x0D4A, 0x0D4B, 0x0D4C,  # Malayalam two-part vowel signs
    0x1026,  # Myanmar uu
]


def canonical():
    entries = {}
    for cp in CANONICAL_DECOMPOSITIONS:
        compat, parts = DECOMPOSITION[cp]
        assert not compat and len(parts) == 2, hex(cp)
        entries[cp] = text(parts)
    return entries


def deleted():
    cps = span(0x0300, 0x0303)
    cps += span(0x064B, 0x065E) + [0x0670, 0x0640]
    cps += span(0x06D6, 0x06ED)
    cps += [0x200B, 0x200C, 0x200D, 0x200E, 0x200F]
    cps += span(0x202A, 0x202E) + span(0x2060, 0x2064) + span(0x2066, 0x2069)
    cps += [cp for cp in span(0x1FBD, 0x1FFE) if CATEGORY[cp] == "Sk"]
    return {cp: "" for cp in cps}


PUNCTUATION = {
    "'": [0x2018, 0x2019, 0x201A, 0x201B, 0x2032, 0x2035, 0x00B4],
    '"': [0x201C, 0x201D, 0x201E, 0x201F, 0x2033, 0x2036, 0x301D, 0x301E, 0x301F],
    "-": [0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2212, 0x2043, 0x00AD, 0x2E3A,
          0x2E3B, 0x2E17, 0x2E1A, 0x2E40],
    ",": [0x3001, 0x060C, 0x066C, 0x055D, 0x07F8, 0x1363, 0x1802, 0x1808, 0xA4FE, 0xA60D,
          0x2E41],
    ".": [0x3002, 0x0964, 0x0965, 0x06D4, 0x0589, 0x1362, 0x104B, 0x17D4, 0x1803, 0x0702,
          0x166E, 0xA4FF, 0xA60E, 0x1C7E, 0x2024],
    "?": [0x061F, 0x037E, 0x055E, 0x1367, 0x2E2E, 0xA60F, 0x1945],
    "??": [0x2047],
    "!": [0x055C, 0x07F9, 0x1944],
    "!!": [0x203C],
    ";": [0x061B, 0x1364, 0x204F, 0x2E35],
    ":": [0x1365, 0x2236, 0x0703, 0x1804],
    "/": [0x2044, 0x2215],
    "\\": [0x2216],
    "*": [0x2217, 0x204E],
    "|": [0x2223, 0x00A6],
    # Not U+301C: the universal preprocessor reads the wave dash as a range, "--", after
    # normalising, so the wave dash must reach that step unchanged.
    "~": [0x223C, 0x2053],
    "<": [0x2039, 0x2329, 0x27E8],
    ">": [0x203A, 0x232A, 0x27E9],
    "[": [0x2045],
    "]": [0x2046],
    "%": [0x066A, 0x2052],
    "...": [0x2026],
    " ": [0xFEFF, 0x2028, 0x2029, 0x202F, 0x205F, 0x1680],
}


def punctuation():
    entries = {}
    for value, cps in PUNCTUATION.items():
        for cp in cps:
            if cp not in NAMES:
                continue
            assert cp not in entries, hex(cp)
            entries[cp] = value
    return entries


DIGIT_BLOCKS = ["Arabic", "Devanagari", "Bengali", "Gurmukhi", "Gujarati", "Tamil", "Telugu",
                "Kannada", "Malayalam", "Thai", "Lao", "Tibetan", "Myanmar", "Khmer"]


def digits():
    entries = {}
    for block in DIGIT_BLOCKS:
        first, last = BLOCKS[block]
        for cp in span(first, last):
            if CATEGORY[cp] == "Nd":
                entries[cp] = str(DIGIT[cp])
    return entries


COMPATIBILITY_BLOCKS = ["Halfwidth and Fullwidth Forms", "Alphabetic Presentation Forms",
                        "Arabic Presentation Forms-A", "Arabic Presentation Forms-B",
                        "CJK Compatibility Forms", "Small Form Variants"]


def compatibility():
    cps = [0x00A0] + span(0x2000, 0x200A) + [0x3000]
    for block in COMPATIBILITY_BLOCKS:
        cps += span(*BLOCKS[block])
    # Of the alphabetic presentation forms the Latin ligatures and the Hebrew forms: the
    # Armenian ligatures U+FB13 to U+FB17 keep their form, as no Armenian letter is folded.
    cps = [cp for cp in cps if not 0xFB13 <= cp <= 0xFB17]
    # The mathematical Greek letters of Mathematical Alphanumeric Symbols.
    cps += span(0x1D6A8, 0x1D7C9)
    entries = {}
    for cp in cps:
        form = nfkc(cp)
        if form != [cp]:
            entries[cp] = text(form)
    return entries


KIND_ORDER = [
    ("other", other),
    ("canonical decomposition", canonical),
    ("deleted", deleted),
    ("punctuation and symbols to ASCII", punctuation),
    ("decimal digits to ASCII", digits),
    ("compatibility equivalent (NFKC)", compatibility),
]


def hex_code_points(value):
    return " ".join("%04X" % ord(c) for c in value)


def self_check(kinds):
    """Compares the NFKC forms with Python's own tables where both know the character."""
    try:
        import unicodedata
    except ImportError:
        return
    for cp, value in kinds["compatibility equivalent (NFKC)"].items():
        ch = chr(cp)
        if unicodedata.category(ch) != "Cn" and unicodedata.normalize("NFKC", ch) != value:
            print(f"NFKC mismatch at U+{cp:04X}", file=sys.stderr)


def main():
    taken = set()
    kinds = {}
    for name, build in KIND_ORDER:
        entries = {cp: v for cp, v in build().items() if cp not in taken}
        taken.update(entries)
        kinds[name] = entries
    self_check(kinds)
    total = sum(len(entries) for entries in kinds.values())
    out = sys.stdout
    out.write("# Generated by generate_unicode_normalizer_map.py from Debian's unicode-data; "
              "do not edit.\n")
    out.write(f"# {total} entries (code point, replacement) with distinct keys.\n")
    for name, entries in kinds.items():
        out.write(f"# {name}: {len(entries)}\n")
        for cp in sorted(entries):
            line = f"{cp:04X}\t{hex_code_points(entries[cp])}"
            out.write(line.rstrip("\t") + "\n")
    for name, entries in kinds.items():
        print(f"{name}: {len(entries)}", file=sys.stderr)
    print(f"total: {total}", file=sys.stderr)


if __name__ == "__main__":
    main()
