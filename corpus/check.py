#!/usr/bin/python3
"""Checks the everyday corpus line by line and writes its splits.

    check.py [--quiet] [--corpus DIR] [--splits OUTDIR] [FILE...]

Reads every batch under DIR/batches/REGISTER/ORIGIN-NNN.tsv (DIR is corpus/ unless
--corpus names another). Each batch opens with "# writer=W reader=R"; every other line
is "English<TAB>Spanish<TAB>German", optionally followed by "<TAB>NOTE" where NOTE names
the variety of a side (es-419, de-AT, de-CH).

A line is left out, and named as FILE:LINE with its fault, when a side is empty or
badly formed, is not in its language (by its letters and its function words), equals
another side, is too short or too long, is out of proportion with the other sides, or
is the same words as another line of the corpus or of the phrasebook sets within one
word's edit (on any side). Of two such lines the one named is a training batch's rather
than a scored split's, else the higher batch number's, so that a new batch never takes
a line from one already checked. With FILEs, only faults of those files are printed
(against the whole corpus all the same), which is what a writer runs on a new batch.

Prints the counts by register, origin, length and split. Exits with 1 when any line
failed, so that a package build stops rather than learn from a half-checked corpus.

With --splits, writes OUTDIR/{train,dev,test,heldout}.{en,es,de} (line N of each
saying the same thing) and OUTDIR/SPLIT.tsv with each line's batch, register, origin,
line number and note. Which batch goes to which split is corpus/splits.tsv's; a batch
it does not name is training text.
"""
import argparse
import collections
import math
import os
import re
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BATCHES = os.path.join(HERE, "batches")
SPLITS_FILE = os.path.join(HERE, "splits.tsv")
PHRASEBOOK = os.path.join(ROOT, "bench", "quality", "everyday")

LANGS = ("en", "es", "de")
REGISTERS = ("messages", "emails", "reviews", "instructions", "news", "conversations",
             "work", "smalltalk")
NOTES = {"es-419": "es", "de-AT": "de", "de-CH": "de"}
SPLITS = ("train", "dev", "test", "heldout")
BATCH_NAME = re.compile(r"^(en|es|de)-(\d{3})\.tsv$")
HEADER = re.compile(r"^# writer=(\S+) reader=(\S*)$")

# The origin side's length in words: 4-9, 10-18 and 19-40 are the three bands.
ORIGIN_WORDS = (4, 40)
SIDE_WORDS = (2, 50)
BANDS = ((4, 9, "4-9"), (10, 18, "10-18"), (19, 40, "19-40"))
# Characters of the longer side over the shorter: translations of short lines vary more.
MAX_RATIO_SHORT = 3.0
MAX_RATIO = 2.2
SHORT_CHARS = 25

# Function words that are each language's alone (none is a common word of the other
# two), so that a side scores for its own language and not for the others.
FUNCTION_WORDS = {
    "en": set("""the and you to of is it that for with my your have are this be at on we
        can will not but just what please they would our if it's i'm don't there been
        has had were was do did i me he she him her them their from about could should
        get got going know think can't won't didn't isn't that's you're we're they're
        i've i'll i'd let's which who when where how any some very much really""".split()),
    "es": set("""el la los las de que y un una es por para con se lo le te mi tu del al
        pero más muy está estoy hay yo nos su sus como qué cuando ya este esta eso esto
        son estás tengo tiene tienes puedes puede hemos han ha he fue era sí también
        porque hasta desde sin sobre mañana gracias usted ustedes vosotros os nuestro
        nuestra todo toda todos bien dónde cómo cuándo""".split()),
    "de": set("""der die das und ist ich nicht du wir ein eine einen mit auf für zu den
        dem auch noch mal doch schon ja bitte haben bin hast wie aber wenn dass kann
        im vom zum zur sind sich mich dich mir dir uns euch ihr habe hat wird werden
        kannst können oder nur heute morgen gestern bei nach von aus sehr gibt gern
        danke wo wann warum jetzt hier diese dieser diesen""".split()),
}
# Words of two of the languages ("me", "es", "was", "has"...) count for neither.
AMBIGUOUS = set("me es was has he so in an am die will man no a also war hat mal".split())
for _lang in LANGS:
    FUNCTION_WORDS[_lang] -= AMBIGUOUS
# Letters that a side of another language does not use, but for a name it keeps.
FOREIGN_MARKS = {"en": "¿¡", "de": "¿¡"}

WORD = re.compile(r"[^\W_]+(?:['’][^\W_]+)*", re.UNICODE)


def words(text):
    return WORD.findall(text.lower())


class Line:
    __slots__ = ("path", "number", "register", "origin", "batch", "sides", "note")

    def __init__(self, path, number, register, origin, batch, sides, note):
        self.path, self.number = path, number
        self.register, self.origin, self.batch = register, origin, batch
        self.sides, self.note = sides, note

    def where(self):
        return "%s:%d" % (os.path.relpath(self.path, ROOT), self.number)


def side_faults(text, lang, is_origin):
    """What is wrong with one side on its own."""
    if not text:
        return ["empty %s side" % lang]
    faults = []
    if text != text.strip():
        faults.append("%s side has white space at an end" % lang)
    if any(unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp") and c != "\u200d"
           for c in text):
        faults.append("%s side holds a control or format character" % lang)
    if unicodedata.normalize("NFC", text) != text:
        faults.append("%s side is not in NFC" % lang)
    # The ordinal indicators are letters of no script's name ("el 3.º B", "la 2.ª planta").
    letters = [c for c in text if c.isalpha() and c not in "ºª"]
    if any(not unicodedata.name(c, "").startswith("LATIN") for c in letters):
        faults.append("%s side has letters of another script" % lang)
    marks = [c for c in FOREIGN_MARKS.get(lang, "") if c in text]
    if marks:
        faults.append("%s side holds %s" % (lang, "".join(marks)))
    n = len(words(text))
    low, high = ORIGIN_WORDS if is_origin else SIDE_WORDS
    if not low <= n <= high:
        faults.append("%s side has %d words (%d-%d)" % (lang, n, low, high))
    return faults


class LetterModel:
    """Letter trigrams of each language, from the phrasebook sets: which language a side's
    letters read as."""

    def __init__(self):
        self.counts = {lang: collections.Counter() for lang in LANGS}
        self.totals = {}
        for lang in LANGS:
            for split in SPLITS:
                path = os.path.join(PHRASEBOOK, "%s.%s" % (split, lang))
                if os.path.exists(path):
                    with open(path, encoding="utf-8") as f:
                        for text in f:
                            self.counts[lang].update(self.trigrams(text))
            self.totals[lang] = sum(self.counts[lang].values())
        self.kinds = len(set().union(*self.counts.values())) + 1
        # Each trigram's smoothed log-probability, worked out once: a check of the whole
        # corpus scores some twenty million trigrams.
        self.log_p, self.log_unseen = {}, {}
        for lang in LANGS:
            t = self.totals[lang] + self.kinds
            self.log_p[lang] = {g: math.log((n + 1) / t) for g, n in self.counts[lang].items()}
            self.log_unseen[lang] = math.log(1 / t)

    @staticmethod
    def trigrams(text):
        for w in words(text):
            w = " %s " % w
            for i in range(len(w) - 2):
                yield w[i:i + 3]

    def best(self, text):
        grams = list(self.trigrams(text))
        if not grams or not all(self.totals.values()):
            return None
        def score(lang):
            log_p, unseen = self.log_p[lang], self.log_unseen[lang]
            return sum(log_p.get(g, unseen) for g in grams)
        return max(LANGS, key=score)


LETTERS = None


def language_fault(text, lang):
    """A side is its language's when its letters read as that language and no other
    language's function words outnumber its own."""
    global LETTERS
    if LETTERS is None:
        LETTERS = LetterModel()
    w = words(text)
    score = {l: sum(1 for x in w if x in FUNCTION_WORDS[l]) for l in LANGS}
    rival = max((l for l in LANGS if l != lang), key=lambda l: score[l])
    if score[rival] > score[lang]:
        return "%s side does not read as %s (function words %s %d, %s %d)" % (
            lang, lang, lang, score[lang], rival, score[rival])
    best = LETTERS.best(text)
    if best not in (None, lang):
        return "%s side's letters read as %s" % (lang, best)
    return None


def line_faults(line):
    faults = []
    for lang, text in zip(LANGS, line.sides):
        faults += side_faults(text, lang, lang == line.origin)
    if faults:
        return faults
    for lang, text in zip(LANGS, line.sides):
        fault = language_fault(text, lang)
        if fault:
            faults.append(fault)
    if line.note == "de-CH" and "ß" in line.sides[2]:
        faults.append("de-CH side holds ß (Swiss spelling writes ss)")
    plain = [tuple(words(s)) for s in line.sides]
    for i in range(3):
        for j in range(i + 1, 3):
            if plain[i] == plain[j]:
                faults.append("%s and %s sides are the same" % (LANGS[i], LANGS[j]))
    lengths = [len(s) for s in line.sides]
    bound = MAX_RATIO_SHORT if min(lengths) < SHORT_CHARS else MAX_RATIO
    if max(lengths) > bound * min(lengths):
        faults.append("sides out of proportion (%s characters)" %
                      "/".join(str(n) for n in lengths))
    return faults


def near_keys(w):
    """Keys that two word sequences share when they are within one word's edit: the
    whole sequence, and the sequence without each of its words."""
    yield w
    for i in range(len(w)):
        yield w[:i] + w[i + 1:]


def within_one_edit(a, b):
    if a == b:
        return True
    if abs(len(a) - len(b)) > 1:
        return False
    if len(a) == len(b):
        return sum(x != y for x, y in zip(a, b)) == 1
    if len(a) > len(b):
        a, b = b, a
    i = 0
    while i < len(a) and a[i] == b[i]:
        i += 1
    return a[i:] == b[i + 1:]


class NearIndex:
    """The lines seen so far, per language, by the keys of their words."""

    def __init__(self):
        self.keys = {lang: {} for lang in LANGS}

    def find(self, lang, w):
        seen = self.keys[lang]
        for key in near_keys(w):
            for other_w, owner in seen.get(key, ()):
                if within_one_edit(w, other_w):
                    return owner
        return None

    def add(self, lang, w, owner):
        seen = self.keys[lang]
        for key in near_keys(w):
            seen.setdefault(key, []).append((w, owner))


def read_batches(faults):
    """Every batch's lines in order of file, then line; format faults go to `faults`."""
    lines, readers = [], {}
    if not os.path.isdir(BATCHES):
        return lines, readers
    for register in sorted(os.listdir(BATCHES)):
        folder = os.path.join(BATCHES, register)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            where = os.path.relpath(path, ROOT)
            m = BATCH_NAME.match(name)
            if register not in REGISTERS or not m:
                faults.append((path, 0, "%s: not a batch (REGISTER/ORIGIN-NNN.tsv, "
                               "REGISTER one of %s)" % (where, ", ".join(REGISTERS))))
                continue
            origin, batch = m.group(1), "%s/%s" % (register, name[:-4])
            try:
                with open(path, encoding="utf-8") as f:
                    text = f.read()
            except UnicodeDecodeError as e:
                faults.append((path, 0, "%s: not UTF-8 (%s)" % (where, e.reason)))
                continue
            rows = text.split("\n")
            if rows and rows[-1] == "":
                rows.pop()
            header = HEADER.match(rows[0]) if rows else None
            if not header:
                faults.append((path, 1, "%s:1: the first line is not "
                               "\"# writer=W reader=R\"" % where))
                continue
            readers[batch] = (header.group(1), header.group(2))
            for number, row in enumerate(rows[1:], start=2):
                fields = row.split("\t")
                note = fields[3] if len(fields) == 4 else ""
                if len(fields) not in (3, 4) or (len(fields) == 4 and note not in NOTES):
                    faults.append((path, number, "%s:%d: not three sides and an "
                                   "optional note (%s)" % (where, number, ", ".join(NOTES))))
                    continue
                lines.append(Line(path, number, register, origin, batch,
                                  tuple(fields[:3]), note))
    return lines, readers


def read_phrasebook(index):
    """The older phrasebook sets: no corpus line may come within one edit of theirs."""
    for split in SPLITS:
        sets = [os.path.join(PHRASEBOOK, "%s.%s" % (split, lang)) for lang in LANGS]
        if not all(os.path.exists(p) for p in sets):
            continue
        for lang, path in zip(LANGS, sets):
            with open(path, encoding="utf-8") as f:
                for number, text in enumerate(f, start=1):
                    owner = "%s:%d" % (os.path.relpath(path, ROOT), number)
                    index.add(lang, tuple(words(text)), owner)


def read_split_assignment():
    split_of = {}
    if not os.path.exists(SPLITS_FILE):
        return split_of
    with open(SPLITS_FILE, encoding="utf-8") as f:
        for number, row in enumerate(f, start=1):
            row = row.rstrip("\n")
            if not row or row.startswith("#"):
                continue
            batch, _, split = row.partition("\t")
            if split not in SPLITS:
                sys.exit("%s:%d: not \"BATCH<TAB>SPLIT\" with SPLIT one of %s" %
                         (SPLITS_FILE, number, ", ".join(SPLITS)))
            split_of[batch] = split
    return split_of


def band(line):
    n = len(words(line.sides[LANGS.index(line.origin)]))
    for low, high, name in BANDS:
        if low <= n <= high:
            return name
    return "other"


def check(only=None):
    """(kept lines, [(path, line, message)], readers)."""
    faults = []
    lines, readers = read_batches(faults)
    index = NearIndex()
    read_phrasebook(index)
    kept = []
    # Of two near duplicates the one kept is the scored split's, then the lower batch
    # number's: a batch added later never takes a line from one already checked, and no
    # line of dev, test or held-out goes for a training line like it.
    scored = read_split_assignment()
    lines.sort(key=lambda l: (l.batch not in scored, l.batch.rpartition("-")[2], l.batch,
                              l.number))
    for line in lines:
        messages = line_faults(line)
        plain = [tuple(words(s)) for s in line.sides]
        if not messages:
            for lang, w in zip(LANGS, plain):
                owner = index.find(lang, w)
                if owner:
                    messages.append("%s side within one word of %s" % (lang, owner))
                    break
        if messages:
            faults += [(line.path, line.number, "%s: %s" % (line.where(), m))
                       for m in messages]
            continue
        for lang, w in zip(LANGS, plain):
            index.add(lang, w, line.where())
        kept.append(line)
    kept.sort(key=lambda l: (l.batch, l.number))
    faults.sort(key=lambda f: (f[0], f[1]))
    if only is not None:
        only = {os.path.abspath(p) for p in only}
        faults = [f for f in faults if os.path.abspath(f[0]) in only]
    return kept, faults, readers


def table(title, counter, keys=None):
    keys = keys or sorted(counter)
    rows = ["%s:" % title] + ["  %-14s %6d" % (k, counter[k]) for k in keys if counter[k]]
    return "\n".join(rows)


def write_splits(kept, split_of, outdir):
    os.makedirs(outdir, exist_ok=True)
    by_split = collections.defaultdict(list)
    for line in kept:
        by_split[split_of.get(line.batch, "train")].append(line)
    for split in SPLITS:
        rows = by_split[split]
        for i, lang in enumerate(LANGS):
            with open(os.path.join(outdir, "%s.%s" % (split, lang)), "w",
                      encoding="utf-8") as f:
                f.writelines(line.sides[i] + "\n" for line in rows)
        with open(os.path.join(outdir, split + ".tsv"), "w", encoding="utf-8") as f:
            f.writelines("%s\t%s\t%s\t%d\t%s\n" % (line.batch, line.register, line.origin,
                                                    line.number, line.note)
                         for line in rows)
    return by_split


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--splits", metavar="OUTDIR")
    parser.add_argument("--quiet", action="store_true", help="faults only, no counts")
    parser.add_argument("--corpus", metavar="DIR", help="a corpus folder other than corpus/")
    args = parser.parse_args()
    if args.corpus:
        global BATCHES, SPLITS_FILE
        BATCHES = os.path.join(args.corpus, "batches")
        SPLITS_FILE = os.path.join(args.corpus, "splits.tsv")

    kept, faults, readers = check(args.files or None)
    for _, _, message in faults:
        print(message)
    split_of = read_split_assignment()
    # A batch the splits name but nobody has written yet leaves its split smaller, not
    # wrong; a writer checking new batches is not told of them.
    unknown = [] if args.files else sorted(b for b in split_of if b not in readers)
    for batch in unknown:
        print("corpus/splits.tsv: note: names %s, which is no batch yet" % batch)
    if not args.quiet:
        print(table("lines by register", collections.Counter(l.register for l in kept),
                    REGISTERS))
        print(table("lines by origin", collections.Counter(l.origin for l in kept), LANGS))
        print(table("lines by length of the origin side",
                    collections.Counter(band(l) for l in kept),
                    [b[2] for b in BANDS] + ["other"]))
        print(table("lines by split",
                    collections.Counter(split_of.get(l.batch, "train") for l in kept),
                    SPLITS))
        print(table("lines by variety",
                    collections.Counter(l.note or "-" for l in kept)))
        unread = sorted(b for b, (_, reader) in readers.items() if not reader)
        print("batches %d, read by a second writer %d; lines kept %d, faults %d" % (
            len(readers), len(readers) - len(unread), len(kept), len(faults)))
    if args.splits:
        write_splits(kept, split_of, args.splits)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
