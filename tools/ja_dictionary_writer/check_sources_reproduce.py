#!/usr/bin/env python3
"""Reruns the extractor on the package file named by $LEXORA_IPADIC_DEB and compares its
output with the committed sources. Exits 77 (skipped) without the package file: tests
never download it.

Usage: check_sources_reproduce.py EXTRACTOR SOURCES_DIR
"""

import filecmp
import os
import subprocess
import sys
import tempfile


def main():
    extractor, sources = sys.argv[1], sys.argv[2]
    deb = os.environ.get("LEXORA_IPADIC_DEB", "")
    if not deb or not os.path.isfile(deb):
        print("LEXORA_IPADIC_DEB names no package file; skipped")
        return 77
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([sys.executable, extractor, work, "--deb", deb], check=True)
        for name in ("words.tsv", "pos.tsv", "connection.txt", "COPYING"):
            if not filecmp.cmp(os.path.join(work, name), os.path.join(sources, name),
                               shallow=False):
                print("%s differs from the committed source" % name)
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
