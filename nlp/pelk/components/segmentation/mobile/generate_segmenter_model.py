#!/usr/bin/python3
"""Writes data/: the tables and task specification of the word segmenter's model.

The model is hand-set, not trained: a character continues the open word exactly when the
bigram across the boundary before it (offset(-1).char-bigram) has a known id. The network
has the shapes the model format fixes; only the weights that carry that rule are non-zero,
and segmenter_model_data.cc derives them when the model is first used:

  - bigram rows 0..14999 hold 1.0 in every element (byte 0 with the row scale -1/128),
    rows 15000 (unknown) and 15001 (none) hold zeros (scale 0); the character table is all
    zeros (scale 0);
  - hidden unit 0 of layer 0 passes input 16 (element 0 of the second bigram slot, the
    boundary bigram); hidden unit 0 of layer 1 passes unit 0 on;
  - label 0 ("continue") takes hidden unit 0 with weight 1, label 1 has bias 0.5.

The tables, one string a line in data/chars.txt and data/bigrams.txt: 6,000 characters
(the first rows, then Han by Unihan's kFrequency, Hangul syllables of KS X 1001, kana,
Thai, ASCII, full-width forms and CJK marks) and 15,000 bigrams (the first rows, then
two-character Chinese words of the OpenCC phrase table, then pairs of frequent characters
of each script). data/task_spec.pb is the serialized task specification.

Inputs (generator only, not the build): Debian's unicode-data and libopencc-data, and
python3-marisa to read the phrase table. Run from anywhere:

  /usr/bin/python3 generate_segmenter_model.py [output folder, by default data/]

The output is deterministic: running the generator again reproduces it byte for byte.
"""

import bz2
import os
import sys
import tempfile

import marisa

UNIHAN = "/usr/share/unicode/Unihan_DictionaryLikeData.txt.bz2"
PHRASES = "/usr/share/opencc/STPhrases.ocd2"
PHRASES_HEADER = b"OPENCC_MARISA_0.2.5"

NUM_CHARS = 6000
NUM_BIGRAMS = 15000
CHAR_COUNTS = {"han": 4399, "hangul": 1129, "hiragana": 74, "katakana": 81, "thai": 73,
               "ascii": 92, "other": 152}
BIGRAM_COUNTS = {"han": 9217, "hangul": 2041, "thai": 1282, "ascii": 685, "katakana": 655,
                 "hiragana": 361}  # the rest are mixed pairs
FIRST_CHARS = ["，", "的", "。", "า", "一", "น", "国", "ร", "是", "、"]
FIRST_BIGRAMS = ["中国", "าร", "อง", "ี่", "กา", "ที", "我们", "่า", "这个", "่อ"]

TASK_SPEC_SIZE = 488


def script(c):
    cp = ord(c)
    if 0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF or 0xF900 <= cp <= 0xFAFF:
        return "han"
    if 0xAC00 <= cp <= 0xD7A3:
        return "hangul"
    if 0x3041 <= cp <= 0x309F:
        return "hiragana"
    if 0x30A0 <= cp <= 0x30FA or cp == 0x30FC:
        return "katakana"
    if 0x0E00 <= cp <= 0x0E7F:
        return "thai"
    if 0x21 <= cp <= 0x7E:
        return "ascii"
    return "other"


def han_by_frequency():
    rows = []
    with bz2.open(UNIHAN, "rt", encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3 and parts[1] == "kFrequency":
                rows.append((int(parts[2]), int(parts[0][2:], 16)))
    return [chr(cp) for _, cp in sorted(rows)]


def hangul_by_final():
    # KS X 1001 syllables; open syllables first, then by a rough order of common finals.
    final_order = [0, 4, 8, 21, 16, 1, 17, 19, 20, 7, 27, 22, 23, 24, 25, 26, 2, 3, 5, 6, 9,
                   10, 11, 12, 13, 14, 15, 18]
    rank = {t: i for i, t in enumerate(final_order)}
    syllables = []
    for lead in range(0xB0, 0xC9):
        for trail in range(0xA1, 0xFF):
            try:
                c = bytes([lead, trail]).decode("euc_kr")
            except UnicodeDecodeError:
                continue
            if script(c) == "hangul":
                syllables.append(c)
    return sorted(syllables, key=lambda c: (rank[(ord(c) - 0xAC00) % 28], ord(c)))


def ranges(*spans):
    return [chr(cp) for lo, hi in spans for cp in range(lo, hi + 1)]


def candidates():
    dropped_hiragana = {0x3094, 0x3095, 0x3096, 0x308E, 0x3090, 0x3091, 0x3041, 0x3043, 0x3045,
                        0x3047, 0x3049, 0x3062}
    dropped_katakana = {0x30EE, 0x30F0, 0x30F1, 0x30F5, 0x30F6, 0x30C2}
    ascii_chars = (ranges((0x30, 0x39), (0x61, 0x7A), (0x41, 0x5A)) +
                   [c for c in ranges((0x21, 0x2F), (0x3A, 0x40), (0x5B, 0x60), (0x7B, 0x7E))
                    if c not in "\\`"])
    others = (ranges((0x3008, 0x3011), (0x3014, 0x301F)) +
              [chr(cp) for cp in (0x3003, 0x3005, 0x3006, 0x3007, 0x30FB, 0x2018, 0x2019, 0x201C,
                                  0x201D, 0x2026, 0x2014, 0x00B7)] +
              ranges((0xFF01, 0xFF5E), (0xFF61, 0xFF64)) +
              [chr(cp) for cp in (0x2022, 0x00D7, 0x00F7, 0x2190, 0x2191, 0x2192, 0x2193,
                                  0x25CB, 0x25CF, 0x25B2, 0x25B3, 0x2605, 0x2606, 0x203B,
                                  0x3012, 0x2103, 0x00B0, 0x2030, 0x00A7, 0x00A9, 0x00AE,
                                  0x2122)])
    return {
        "han": han_by_frequency(),
        "hangul": hangul_by_final(),
        "hiragana": [c for c in ranges((0x3041, 0x3096)) if ord(c) not in dropped_hiragana],
        "katakana": [c for c in ranges((0x30A1, 0x30F6)) if ord(c) not in dropped_katakana] +
                    ["ー"],
        "thai": ranges((0x0E01, 0x0E3A), (0x0E40, 0x0E4E)),
        "ascii": ascii_chars,
        "other": others,
    }


def take(pool, count, first):
    """The first `count` members of a script: those among `first`, then `pool` in order."""
    out = [c for c in first]
    seen = set(out)
    for c in pool:
        if len(out) >= count:
            break
        if c not in seen:
            seen.add(c)
            out.append(c)
    assert len(out) == count, (count, len(out))
    return out


def interleave(first, by_script):
    """`first`, then every script's list merged by relative rank (frequent to rare)."""
    keyed = []
    for name, items in sorted(by_script.items()):
        rest = [c for c in items if c not in first]
        for i, c in enumerate(rest):
            keyed.append(((i + 1) / (len(rest) + 1), name, i, c))
    return list(first) + [c for _, _, _, c in sorted(keyed)]


def build_chars():
    pools = candidates()
    by_script = {}
    for name, count in CHAR_COUNTS.items():
        first = [c for c in FIRST_CHARS if script(c) == name]
        by_script[name] = take(pools[name], count, first)
    chars = interleave(FIRST_CHARS, by_script)
    assert len(chars) == NUM_CHARS and len(set(chars)) == NUM_CHARS
    return chars, by_script


def rank_pairs(items):
    """Pairs of `items` ordered by the rarer member's rank."""
    for k in range(len(items)):
        for i in range(k):
            yield items[i] + items[k]
            yield items[k] + items[i]
        yield items[k] + items[k]


def chinese_words(char_rank):
    with open(PHRASES, "rb") as f:
        data = f.read()
    assert data.startswith(PHRASES_HEADER)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "phrases.marisa")
        with open(path, "wb") as f:
            f.write(data[len(PHRASES_HEADER):])
        trie = marisa.Trie()
        trie.load(path)
        agent = marisa.Agent()
        agent.set_query("")
        words = []
        while trie.predictive_search(agent):
            word = agent.key_str()
            if len(word) == 2 and all(c in char_rank and script(c) == "han" for c in word):
                words.append(word)
    return sorted(set(words), key=lambda w: (max(char_rank[w[0]], char_rank[w[1]]),
                                             char_rank[w[0]], char_rank[w[1]]))


def build_bigrams(chars, by_script):
    rank = {c: i for i, c in enumerate(chars)}
    groups = {}
    for name, count in BIGRAM_COUNTS.items():
        first = [b for b in FIRST_BIGRAMS if script(b[0]) == name and script(b[1]) == name]
        pool = chinese_words(rank) if name == "han" else []
        pool += list(rank_pairs(by_script[name]))
        groups[name] = take(pool, count, first)
    han = by_script["han"]
    hiragana = by_script["hiragana"]
    mixed = ([h + p for h in han[:100] for p in "，。、"] +
             [h + k for h in han[:30] for k in hiragana[:10]] +
             [k + h for k in hiragana[:10] for h in han[:16]])
    groups["mixed"] = take(mixed, NUM_BIGRAMS - sum(BIGRAM_COUNTS.values()), [])
    bigrams = interleave(FIRST_BIGRAMS, groups)
    assert len(bigrams) == NUM_BIGRAMS and len(set(bigrams)) == NUM_BIGRAMS
    return bigrams


def varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def task_spec(version_name):
    """A serialized TaskSpec: repeated group Parameter = 3 { name = 4; value = 5 }."""
    parameters = [
        ("bin_segmenter_embedding_dims", "16;32"),
        ("bin_segmenter_embedding_names", "bigrams;chars"),
        ("bin_segmenter_features",
         "offset(-2).char-bigram offset(-1).char-bigram char-bigram offset(1).char-bigram; "
         "offset(-3).char offset(-2).char offset(-1).char offset.char offset(1).char "
         "offset(2).char offset(3).char"),
        ("bin_segmenter_features_predicate_maps", "none;none"),
        ("language", "zh"),
        (version_name, "2"),
        ("space_as_unk", "false"),
        ("use_embedding_network", "true"),
        ("document_analyzer", "pelk"),
    ]
    out = bytearray()
    for name, value in parameters:
        out += b"\x1b"
        for tag, text in ((0x22, name), (0x2A, value)):
            raw = text.encode("utf-8")
            out += bytes([tag]) + varint(len(raw)) + raw
        out += b"\x1c"
    return bytes(out)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "data")
    chars, by_script = build_chars()
    bigrams = build_bigrams(chars, by_script)

    # The feature-syntax version parameter is read by nothing; its name is ours, chosen so
    # that the stored specification has its stated size.
    spec = task_spec("feature_syntax_version_of_model")
    assert len(spec) == TASK_SPEC_SIZE, len(spec)

    os.makedirs(output, exist_ok=True)
    for name, entries in (("chars.txt", chars), ("bigrams.txt", bigrams)):
        assert all(entry and "\n" not in entry for entry in entries)
        with open(os.path.join(output, name), "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(entry + "\n" for entry in entries))
    with open(os.path.join(output, "task_spec.pb"), "wb") as f:
        f.write(spec)


if __name__ == "__main__":
    main()
