#!/usr/bin/python3
"""Writes the English-Spanish evaluation set from the two public-domain Bible modules.

    make_eval_set.py OUT_DIR [--every N]

Reads every verse of the English (World English Bible) and Spanish (Reina-Valera 1909)
modules through diatheke, pairs the verses both modules hold, and writes, one verse a line:

    OUT_DIR/test.en, test.es, test.ref    every N-th pair (default 30) and its reference key
    OUT_DIR/dev.en, dev.es, dev.ref       every N-th pair half-way between those, for
                                          choosing the decoder's settings
    OUT_DIR/train.en, train.es            the other pairs, for building the package

The modules' markup is removed. The Spanish module carries each psalm's title inline at
the start of its first verse, where the English module keeps it apart: the title is cut
off there. A chapter's opening word, set in capitals in the Spanish module ("EN el
principio"), gets ordinary case. Nothing here is stored beside the script: the texts
are extracted each time.
"""
import argparse
import os
import re
import subprocess
import sys

ENGLISH = "engWEB2015eb"
SPANISH = "spaRV1909eb"

# "Genesis 1:1: ", "I Samuel 3:4: ", "Revelation of John 22:21: ".
KEY = re.compile(r"((?:I{1,3} )?[A-Z][A-Za-z]*(?: [A-Za-z]+)*) (\d+):(\d+): ")
DROPPED = re.compile(r"<(title|note)\b[^>]*>.*?</\1>", re.S)
TAG = re.compile(r"<[^>]*>")
SPACES = re.compile(r"\s+")
# A psalm's first verse: the title, then the psalm, opening with a word in capitals.
PSALM_TITLE = re.compile(r"^(.*?[.:;,?!]) +([¡¿(]?(?:[AEOYÁÉÓ] )?[A-ZÁÉÍÓÚÑ]{2,}\b.*)$", re.S)
# A chapter's opening word in capitals, after at most a one-letter word ("Y", "A").
CAPS_OPENING = re.compile(r"^([¡¿(]?(?:[AEOYÁÉÓ] )?)([A-ZÁÉÍÓÚÑ]{2,})\b")


def read_module(module):
    """{(book, chapter, verse): (heading markup, verse markup)}, in the module's order."""
    try:
        out = subprocess.run(["diatheke", "-b", module, "-k", "Gen-Rev"], check=True,
                             capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit(f"make_eval_set: cannot read {module} with diatheke: {e}")
    verses, key = {}, None
    for line in out.split("\n"):
        m = KEY.search(line)
        if m:
            # What stands before the key on its line is the heading over the verse.
            key = (m.group(1), int(m.group(2)), int(m.group(3)))
            verses[key] = (line[:m.start()], line[m.end():])
        elif key is not None and line.strip() != f"({module})":
            heading, text = verses[key]
            verses[key] = (heading, text + "\n" + line)
    return verses


def clean(raw):
    text = DROPPED.sub(" ", raw)
    # Adjacent word tags with no space between them are two words.
    text = text.replace("</w><w", "</w> <w")
    text = TAG.sub("", text)
    text = text.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">")
    return SPACES.sub(" ", text).strip()


WORD = re.compile(r"\w+")


def ordinary_case(word, after_letter, forms):
    """The opening word in capitals as the text writes it elsewhere: capitalised at the
    start, and after a one-letter word ("Y ACONTECIÓ") in the form found more often."""
    title = word[0] + word[1:].lower()
    if not after_letter:
        return title
    lower = word.lower()
    return lower if forms.get(lower, 0) >= forms.get(title, 0) else title


def normalise_spanish(key, text, english_heading, forms):
    book, _, verse = key
    if verse != 1:
        return text
    if book == "Psalms" and 'type="psalm"' in english_heading:
        m = PSALM_TITLE.match(text)
        if m:
            text = m.group(2)
    m = CAPS_OPENING.match(text)
    if m:
        after_letter = m.group(1).strip("¡¿(") != ""
        word = ordinary_case(m.group(2), after_letter, forms)
        text = text[:m.start(2)] + word + text[m.end(2):]
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out_dir")
    parser.add_argument("--every", type=int, default=30)
    args = parser.parse_args()
    if args.every < 2:
        sys.exit("make_eval_set: --every must be at least 2")
    english, spanish = read_module(ENGLISH), read_module(SPANISH)
    os.makedirs(args.out_dir, exist_ok=True)
    files = {name: open(os.path.join(args.out_dir, name), "w", encoding="utf-8")
             for name in ("test.en", "test.es", "test.ref", "dev.en", "dev.es", "dev.ref",
                          "train.en", "train.es")}
    forms = {}
    for _, es_raw in spanish.values():
        for w in WORD.findall(clean(es_raw)):
            forms[w] = forms.get(w, 0) + 1
    pairs = 0
    for key, es_raw in spanish.items():
        if key not in english:
            continue
        en_heading, en_raw = english[key]
        en = clean(en_raw)
        es = normalise_spanish(key, clean(es_raw[1]), en_heading, forms)
        if not en or not es:
            continue
        part = ("test" if pairs % args.every == 0 else
                "dev" if pairs % args.every == args.every // 2 else "train")
        files[part + ".en"].write(en + "\n")
        files[part + ".es"].write(es + "\n")
        if part != "train":
            files[part + ".ref"].write(f"{key[0]} {key[1]}:{key[2]}\n")
        pairs += 1
    for f in files.values():
        f.close()
    test = (pairs + args.every - 1) // args.every
    dev = (pairs + args.every - 1 - args.every // 2) // args.every
    print(f"{pairs} verse pairs: {test} test, {dev} dev, {pairs - test - dev} train",
          file=sys.stderr)


if __name__ == "__main__":
    main()
