#!/usr/bin/python3
"""Sentence pairs of the same HTML pages in two languages.

    parallel_pages.py XOUT YOUT X:Y...

Each X:Y is a page and its translation, or two folders that hold the same pages under the
same names (the office suite's help, "/usr/share/libreoffice/help/en-US" and ".../es").
Writes line k of XOUT the translation of line k of YOUT: the texts of the paragraphs,
headings and table cells of the two pages, markup removed and accents composed, paired by
their "id" where they have one and otherwise by their place among those without (only
where both pages have as many); a paragraph of several sentences is split into them where
both sides have as many. Pairs that are empty, of very uneven length or the same on both
sides (pages not translated yet, code) are left out, and so is a pair seen before. Prints
the counts on standard error.
"""
import html.parser
import os
import re
import sys
import unicodedata

# The elements whose texts are paired.
TEXT_ELEMENTS = {"p", "h1", "h2", "h3", "h4", "h5", "h6", "td", "th", "dt"}
# An element that ends nothing (no closing tag follows).
VOID_ELEMENTS = {"br", "img", "input", "hr", "meta", "link", "col", "wbr", "area", "source"}
MAX_WORDS = 60
# A sentence ends at ".", "!" or "?" before a space and a capital letter (or "¿", "¡").
SENTENCE_END = re.compile(r"(?<=[.!?])\s+(?=[¿¡\"(]?[A-ZÁÉÍÓÚÑ])")


class _Texts(html.parser.HTMLParser):
    """The texts of a page's paragraphs, headings and cells: by their id, and those without
    one in order."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.texts = {}
        self.unnamed = []
        self._open = []  # [id, depth, parts] of the text element being read
        self._depth = 0

    def handle_starttag(self, tag, attrs):
        if tag in VOID_ELEMENTS:
            if tag == "br":
                self.handle_data(" ")
            return
        self._depth += 1
        ident = dict(attrs).get("id")
        if tag in TEXT_ELEMENTS and not self._open:
            self._open.append([ident, self._depth, []])

    def handle_startendtag(self, tag, attrs):
        if tag == "br":
            self.handle_data(" ")

    def handle_endtag(self, tag):
        if tag in VOID_ELEMENTS:
            return
        if self._open and self._open[-1][1] == self._depth:
            ident, _, parts = self._open.pop()
            # Some pages write accents as combining marks ("e" and U+0301): composed, as
            # the package's words and the engine's input are.
            text = unicodedata.normalize("NFC", " ".join("".join(parts).split()))
            if not ident:
                self.unnamed.append(text)
            elif text and ident not in self.texts:
                self.texts[ident] = text
        self._depth = max(self._depth - 1, 0)

    def handle_data(self, data):
        if self._open:
            self._open[-1][2].append(data)


def page_texts(path):
    parser = _Texts()
    with open(path, encoding="utf-8", errors="replace") as page:
        parser.feed(page.read())
    parser.close()
    return parser


def page_pairs(x_path, y_path):
    """The (x, y) texts of a page and its translation."""
    x, y = page_texts(x_path), page_texts(y_path)
    pairs = [(text, y.texts[ident]) for ident, text in x.texts.items() if ident in y.texts]
    if len(x.unnamed) == len(y.unnamed):
        pairs.extend(zip(x.unnamed, y.unnamed))
    return pairs


def page_files(x_root, y_root):
    """(x, y) paths of the pages of X:Y, folders walked."""
    if not os.path.isdir(x_root):
        return [(x_root, y_root)]
    files = []
    for folder, _, names in sorted(os.walk(x_root)):
        for name in sorted(names):
            x_path = os.path.join(folder, name)
            y_path = os.path.join(y_root, os.path.relpath(x_path, x_root))
            if name.endswith(".html") and os.path.isfile(y_path):
                files.append((x_path, y_path))
    return files


def sentence_pairs(x, y):
    """The pair itself, or its sentences where both sides have as many. A label both sides
    begin with, left untranslated ("Title is: Compile", "Title is: Compilar"), is cut off."""
    label = re.match(r"[^:]{1,40}:\s", x)
    if label and y.startswith(label.group()):
        x, y = x[label.end():], y[label.end():]
    xs, ys = SENTENCE_END.split(x), SENTENCE_END.split(y)
    return list(zip(xs, ys)) if len(xs) == len(ys) else [(x, y)]


def usable(x, y):
    if x == y:
        return False
    nx, ny = len(x.split()), len(y.split())
    if not re.search(r"[^\W\d_]", x) or not re.search(r"[^\W\d_]", y):
        return False
    return nx <= MAX_WORDS and ny <= MAX_WORDS and max(nx, ny) <= 2 * min(nx, ny) + 3


def main(argv):
    if len(argv) < 4 or any(":" not in arg for arg in argv[3:]):
        sys.stderr.write(__doc__)
        return 2
    x_out, y_out = argv[1:3]
    pages = paragraphs = 0
    seen = set()
    pairs = []
    for spec in argv[3:]:
        for x_path, y_path in page_files(*spec.split(":", 1)):
            pages += 1
            for x, y in page_pairs(x_path, y_path):
                paragraphs += 1
                for pair in sentence_pairs(x, y):
                    if usable(*pair) and pair not in seen:
                        seen.add(pair)
                        pairs.append(pair)
    for path, side in ((x_out, 0), (y_out, 1)):
        with open(path + ".tmp", "w", encoding="utf-8") as out:
            out.writelines(pair[side] + "\n" for pair in pairs)
        os.replace(path + ".tmp", path)
    print(f"parallel_pages: {pages} pages, {paragraphs} paragraphs in both, {len(pairs)} pairs",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
