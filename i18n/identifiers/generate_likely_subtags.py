#!/usr/bin/env python3
"""Writes languageinfo_likely_subtags.txt from Debian's unicode-cldr-core package.

Run once by hand when the data should be refreshed; the output is committed and compiled
into the program as data:

    python3 i18n/identifiers/generate_likely_subtags.py > \
        i18n/identifiers/languageinfo_likely_subtags.txt

One row a line: the key, a tab and the likely tag, sorted by key in byte order.
The CLDR rows are respelled with "-" between subtags. The converter spells Hebrew "iw",
so the CLDR row for "he" is left out (CLDR's own "iw" row serves); a few rows of the
program's own are added.
"""
import sys
import xml.etree.ElementTree as ET

CLDR_LIKELY_SUBTAGS = "/usr/share/unicode/cldr/common/supplemental/likelySubtags.xml"
DROPPED_KEYS = {"he", "sh", "cmn", "zh-Hans", "es-419"}
EXTRA_ROWS = {"aae-Grek": "aae-Grek-IT", "zzj": "zzj-Hani-CN"}


def main():
    rows = {}
    root = ET.parse(CLDR_LIKELY_SUBTAGS).getroot()
    for entry in root.iter("likelySubtag"):
        key = entry.get("from").replace("_", "-")
        value = entry.get("to").replace("_", "-")
        if key not in DROPPED_KEYS:
            rows[key] = value
    rows.update(EXTRA_ROWS)
    out = sys.stdout
    for key in sorted(rows, key=lambda k: k.encode()):
        out.write(f"{key}\t{rows[key]}\n")

if __name__ == "__main__":
    main()
