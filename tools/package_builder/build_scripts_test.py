#!/usr/bin/python3
"""The package build's phrase scripts on tables small enough to check by hand: the costs
of scored pairs and the inflections of known words."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
sys.path.insert(0, SCRIPTS)
import inflected_phrases  # noqa: E402


def run(command, stdin=""):
    return subprocess.run(command, input=stdin, capture_output=True, text=True, check=True,
                          env=dict(os.environ, LC_ALL="C")).stdout


class PhraseCostsTest(unittest.TestCase):
    def test_smoothed_costs_and_borrowed_punctuation(self):
        scored = ("threads\t. CPU\t3\t0.5\t0.5\n"      # a neighbour's full stop: left out
                  "open ,\tabrir ,\t2\t1\t1\n"          # the source's own comma stays
                  "save\tguardar\t1\t1\t1\n"            # once: ln 3 each way
                  "close\tcerrar\t10\t0.5\t0.8\n"
                  "¿ what\t¿ qué\t1\t1\t1\n")           # not ASCII punctuation: kept
        out = run(["awk", "-f", os.path.join(SCRIPTS, "phrase_costs.awk")], scored)
        self.assertEqual(out, "open ,\tabrir ,\t1.386\n"
                              "save\tguardar\t2.197\n"
                              "close\tcerrar\t1.160\n"
                              "¿ what\t¿ qué\t2.197\n")


class InflectedPhrasesTest(unittest.TestCase):
    def test_forms(self):
        cases = [
            ("en", "file", "archivo", [("files", "archivos")]),
            ("en", "box", "caja", [("boxes", "cajas")]),
            ("en", "copy", "copia", [("copies", "copias")]),
            ("en", "action", "acción", [("actions", "acciones")]),
            ("en", "color", "color", [("colors", "colores")]),
            ("en", "save", "guardar", [("saved", "guardado"), ("saving", "guardando")]),
            ("en", "open", "abrir", [("opened", "abierto"), ("opening", "abriendo")]),
            ("en", "stop", "detener", [("stopped", "detenido"), ("stopping", "deteniendo")]),
            ("en", "read", "leer", [("read", "leído"), ("reading", "leyendo")]),
            ("en", "write", "escribir", [("written", "escrito"), ("writing", "escribiendo")]),
            ("es", "cerrar", "close",
             [("cerrado", "closed"), ("cerrada", "closed"), ("cerrados", "closed"),
              ("cerradas", "closed"), ("cerrando", "closing"), ("cerró", "closed")]),
            ("es", "escribir", "write",  # an irregular English past: no preterite
             [("escrito", "written"), ("escrita", "written"), ("escritos", "written"),
              ("escritas", "written"), ("escribiendo", "writing")]),
            ("es", "válido", "valid",  # an adjective's plural is taken for a noun's
             [("válidos", "valids"), ("válida", "valid"), ("válidas", "valid")]),
            ("es", "luz", "light", [("luces", "lights")]),
            # Already inflected, or a copy: nothing.
            ("en", "opened", "abierto", []),
            ("es", "tienen", "have", []),
            ("es", "usarlo", "use", []),
            ("es", "rápidamente", "quickly", []),
            ("en", "knock", "knock", []),
        ]
        for lang, source, target, expected in cases:
            with self.subTest(source=source):
                self.assertEqual(inflected_phrases.inflections(lang, source, target), expected)

    def test_table(self):
        with tempfile.TemporaryDirectory() as tmp:
            table = os.path.join(tmp, "phrases.tsv")
            with open(table, "w", encoding="utf-8") as f:
                f.write("file\tarchivo\t1\n"
                        "file\tfichero\t0.5\n"      # the cheapest translation is inflected
                        "files\tarchivos\t1\n"      # a known form is left alone
                        "window\tventana\t0.2\n"
                        "the file\tel archivo\t1\n"  # several words: nothing
                        "close\tcerrar\t3\n"
                        "odd\traro\t4\n")           # too dear to be sure of
            words = os.path.join(tmp, "words.txt")
            with open(words, "w", encoding="utf-8") as f:
                f.write("Two windows were closed.\n")
            script = os.path.join(SCRIPTS, "inflected_phrases.py")
            self.assertEqual(run([sys.executable, script, "en", "es", table]),
                             "closed\tcerrado\t5.000\nclosing\tcerrando\t5.000\n"
                             "windows\tventanas\t2.200\n")
            self.assertEqual(run([sys.executable, script, "en", "es", table, words]),
                             "closed\tcerrado\t5.000\nwindows\tventanas\t2.200\n")
            with open(words, "w", encoding="utf-8") as f:
                f.write("Two windows.\n")
            self.assertEqual(run([sys.executable, script, "en", "es", table, words]),
                             "windows\tventanas\t2.200\n")


if __name__ == "__main__":
    unittest.main()
