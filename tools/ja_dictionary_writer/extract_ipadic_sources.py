#!/usr/bin/env python3
"""Extracts the Japanese dictionary's text sources from Debian's mecab-ipadic package.

The package is fetched with `apt-get download` and unpacked with `dpkg-deb -x` into a
temporary directory; it is never installed. From its EUC-JP CSV rows the extractor keeps
particles (not their collocations), auxiliaries, noun suffixes (the counters among them), symbols, the cheapest
common nouns and place names, and every row of the surfaces the tests name; it renumbers
the part-of-speech ids those rows use (0, the sentence boundary, first), turns readings
into hiragana, clamps negative costs to 0 and writes, as UTF-8:

  words.tsv       surface, id, cost, reading (tab-separated; left and right ids are equal)
  pos.tsv         new id, original id, part-of-speech text
  connection.txt  "n n", then n lines of n costs: row = id of the left word, column = id
                  of the right word
  COPYING         the package's licence notice, which copies must keep

A rerun with the same package version writes the same files byte for byte.

Usage: extract_ipadic_sources.py OUTPUT_DIR [--deb PATH]
"""

import argparse
import glob
import os
import subprocess
import sys
import tempfile

PACKAGE = "mecab-ipadic"
EXPECTED_VERSION = "2.7.0-20070801+main-3"
DIC_DIR = "usr/share/mecab/dic/ipadic"
COPYRIGHT = "usr/share/doc/mecab-ipadic/copyright"

# Particle collocations (Postp-col.csv) bring about 90 ids of their own and would push
# the connection matrix past the size budget.
WHOLE_FILES = ["Postp.csv", "Auxil.csv", "Suffix.csv", "Symbol.csv"]
CHEAPEST = {"Noun.csv": 3000, "Noun.place.csv": 2000}
# Surfaces that tests look up; all their rows are kept.
NAMED_SURFACES = ["東京都", "東京", "東", "京", "都", "大阪", "日本", "本", "今日", "学校"]


def fetch_deb(workdir):
    subprocess.run(["apt-get", "download", PACKAGE], cwd=workdir, check=True,
                   stdout=subprocess.DEVNULL)
    debs = glob.glob(os.path.join(workdir, PACKAGE + "_*.deb"))
    if len(debs) != 1:
        sys.exit("expected one downloaded package, found %r" % debs)
    return debs[0]


def hiragana(text):
    return "".join(chr(ord(c) - 0x60) if 0x30A1 <= ord(c) <= 0x30F6 else c for c in text)


def read_rows(path):
    rows = []
    with open(path, encoding="euc_jp") as f:
        for line in f:
            fields = line.rstrip("\n").split(",")
            surface, lid, rid, cost = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
            assert lid == rid, line
            reading = fields[11] if len(fields) > 11 and fields[11] != "*" else surface
            rows.append((surface, lid, max(cost, 0), hiragana(reading)))
    return rows


def extract(root, out_dir):
    dic = os.path.join(root, DIC_DIR)
    kept = set()
    for name in WHOLE_FILES:
        kept.update(read_rows(os.path.join(dic, name)))
    for name, count in CHEAPEST.items():
        rows = sorted(read_rows(os.path.join(dic, name)), key=lambda r: (r[2], r))
        kept.update(rows[:count])
    named = set(NAMED_SURFACES)
    for path in sorted(glob.glob(os.path.join(dic, "*.csv"))):
        kept.update(r for r in read_rows(path) if r[0] in named)

    ids = sorted({0} | {r[1] for r in kept})
    new_id = {old: new for new, old in enumerate(ids)}

    pos_text = {}
    with open(os.path.join(dic, "left-id.def"), encoding="euc_jp") as f:
        for line in f:
            old, text = line.rstrip("\n").split(" ", 1)
            pos_text[int(old)] = text

    n = len(ids)
    matrix = [[0] * n for _ in range(n)]
    with open(os.path.join(dic, "matrix.def"), encoding="ascii") as f:
        f.readline()
        for line in f:
            left, right, cost = map(int, line.split())
            if left in new_id and right in new_id:
                matrix[new_id[left]][new_id[right]] = cost

    os.makedirs(out_dir, exist_ok=True)
    rows = sorted((s.encode(), new_id[i], c, r.encode()) for s, i, c, r in kept)
    with open(os.path.join(out_dir, "words.tsv"), "w", encoding="utf-8", newline="\n") as f:
        for s, i, c, r in rows:
            f.write("%s\t%d\t%d\t%s\n" % (s.decode(), i, c, r.decode()))
    with open(os.path.join(out_dir, "pos.tsv"), "w", encoding="utf-8", newline="\n") as f:
        for old in ids:
            f.write("%d\t%d\t%s\n" % (new_id[old], old, pos_text[old]))
    with open(os.path.join(out_dir, "connection.txt"), "w", encoding="ascii", newline="\n") as f:
        f.write("%d %d\n" % (n, n))
        for row in matrix:
            f.write(" ".join(map(str, row)) + "\n")
    with open(os.path.join(root, COPYRIGHT), encoding="utf-8") as f:
        notice = f.read()
    with open(os.path.join(out_dir, "COPYING"), "w", encoding="utf-8", newline="\n") as f:
        f.write("The files words.tsv, pos.tsv and connection.txt in this folder are extracted\n"
                "from Debian's %s package, version %s, by\n"
                "tools/ja_dictionary_writer/extract_ipadic_sources.py. Its copyright file\n"
                "follows.\n\n" % (PACKAGE, EXPECTED_VERSION))
        f.write(notice)
    return len(rows), n


def package_version(deb):
    return subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True, capture_output=True,
                          text=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output_dir")
    parser.add_argument("--deb", help="an already downloaded package file")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        deb = os.path.abspath(args.deb) if args.deb else fetch_deb(work)
        version = package_version(deb)
        if version != EXPECTED_VERSION:
            sys.exit("package version %s, the sources were made from %s" %
                     (version, EXPECTED_VERSION))
        root = os.path.join(work, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        words, ids = extract(root, args.output_dir)
    print("%d words, %d part-of-speech ids" % (words, ids))


if __name__ == "__main__":
    main()
