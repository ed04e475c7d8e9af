#!/usr/bin/python3
"""The package build's scripts on inputs small enough to check by hand: the sentence pairs
of translated pages, the costs of scored pairs and the inflections of known words."""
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


class ParallelPagesTest(unittest.TestCase):
    ENGLISH = ('<html><body><p dir="auto">Help 7.4</p>'
               '<h1 id="hd_1">Printing <span class="menuitem">Files</span></h1>'
               '<p id="par_2">Choose <b>File</b>.<br/>Then print it. Close it.</p>'
               '<p id="par_3">Only here.</p>'
               '<table><tr><td><p id="par_4">fax4CUPS</p></td><td>A cell &amp; more</td></tr>'
               '</table><p dir="auto">Title is: Printing</p></body></html>')
    SPANISH = ('<html><body><p dir="auto">Ayuda 7.4</p>'
               '<h1 id="hd_1">Imprimir <span class="menuitem">archivos</span></h1>'
               '<p id="par_2">Elija <b>Archivo</b>. Luego imprímalo. Cie\u0301rrelo.</p>'
               '<p id="par_5">Solo aquí.</p>'
               '<table><tr><td><p id="par_4">fax4CUPS</p></td><td>Una celda y más</td></tr>'
               '</table><p dir="auto">Title is: Imprimir</p></body></html>')

    def test_pages(self):
        with tempfile.TemporaryDirectory() as tmp:
            for lang, page in (("en", self.ENGLISH), ("es", self.SPANISH)):
                os.makedirs(os.path.join(tmp, lang, "text"))
                with open(os.path.join(tmp, lang, "text", "print.html"), "w") as f:
                    f.write(page)
            # Only in English: no pairs. Unnamed paragraphs not as many: none of them.
            with open(os.path.join(tmp, "en", "text", "only.html"), "w") as f:
                f.write("<p>Alone.</p>")
            with open(os.path.join(tmp, "a.en.html"), "w") as f:
                f.write('<p>One.</p><p id="x">Two.</p><p>Three.</p>')
            with open(os.path.join(tmp, "a.es.html"), "w") as f:
                f.write('<p>Uno.</p><p id="x">Dos.</p>')
            out = [os.path.join(tmp, "out.en"), os.path.join(tmp, "out.es")]
            subprocess.run([sys.executable, os.path.join(SCRIPTS, "parallel_pages.py"), *out,
                            f"{tmp}/en:{tmp}/es", f"{tmp}/a.en.html:{tmp}/a.es.html",
                            f"{tmp}/en:{tmp}/es"], check=True, capture_output=True)
            sides = []
            for path in out:
                with open(path, encoding="utf-8") as f:
                    sides.append(f.read().splitlines())
            pairs = list(zip(*sides))
        # By id, markup removed, a combining accent composed; sentence by sentence where both sides have as many; the
        # unnamed paragraphs in order, a shared untranslated label cut off; a copy left out;
        # each pair once.
        self.assertEqual(pairs, [
            ("Printing Files", "Imprimir archivos"),
            ("Choose File.", "Elija Archivo."), ("Then print it.", "Luego imprímalo."),
            ("Close it.", "Ciérrelo."),
            ("Help 7.4", "Ayuda 7.4"), ("A cell & more", "Una celda y más"),
            ("Printing", "Imprimir"),
            ("Two.", "Dos."),
        ])


class HeldOutFilterTest(unittest.TestCase):
    def test_training_pairs_holding_a_held_out_sentence(self):
        files = {
            "dev.en": "Print the help text and exit\n",
            "test.en": "Close\n",
            "test.es": "No se pudo abrir el archivo\nCerrar\n",
            "dev.es": "",
            "train.en": "The file could not be opened. Try again.\n"
                        "To print the help text and exit, press F1.\n"
                        "Print the help and exit.\n"
                        "Close the window.\n",
            "train.es": "no se pudo abrir el archivo. Inténtelo de nuevo.\n"
                        "Pulse F1.\n"
                        "Imprimir la ayuda y salir.\n"
                        "Cerrar la ventana.\n",
            "train.origin": "help\nhelp\nhelp\noffice\n",
        }
        with tempfile.TemporaryDirectory() as tmp:
            for name, text in files.items():
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
            subprocess.run([sys.executable, os.path.join(SCRIPTS, "held_out_filter.py"), "en",
                            "es", tmp], check=True, capture_output=True)
            kept = {}
            for side in ("en", "es", "origin"):
                with open(os.path.join(tmp, f"train.{side}"), encoding="utf-8") as f:
                    kept[side] = f.read().splitlines()
        # A test sentence inside the Spanish side (in another case) and a development one
        # inside the English side take their pairs out; the same words apart, or a held-out
        # sentence of under five words, do not.
        self.assertEqual(kept, {"en": ["Print the help and exit.", "Close the window."],
                                "es": ["Imprimir la ayuda y salir.", "Cerrar la ventana."],
                                "origin": ["help", "office"]})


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

    def test_gerunds_after_prepositions(self):
        self.assertEqual(inflected_phrases.after_prepositions("en", "close", "cerrar"), [
            ("before closing", "antes de cerrar"), ("after closing", "después de cerrar"),
            ("without closing", "sin cerrar"), ("for closing", "para cerrar"),
            ("when closing", "al cerrar")])
        self.assertEqual(inflected_phrases.after_prepositions("es", "guardar", "save"), [
            ("antes de guardar", "before saving"), ("después de guardar", "after saving"),
            ("sin guardar", "without saving"), ("para guardar", "to save"),
            ("al guardar", "when saving")])
        # Not a verb, or already inflected.
        self.assertEqual(inflected_phrases.after_prepositions("en", "file", "archivo"), [])
        self.assertEqual(inflected_phrases.after_prepositions("en", "opened", "abierto"), [])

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
                f.write("Two windows were closed before closing.\n")
            script = os.path.join(SCRIPTS, "inflected_phrases.py")
            self.assertEqual(run([sys.executable, script, "en", "es", table]),
                             "closed\tcerrado\t5.000\nclosing\tcerrando\t5.000\n"
                             "before closing\tantes de cerrar\t5.000\n"
                             "after closing\tdespués de cerrar\t5.000\n"
                             "without closing\tsin cerrar\t5.000\n"
                             "for closing\tpara cerrar\t5.000\n"
                             "when closing\tal cerrar\t5.000\n"
                             "windows\tventanas\t2.200\n")
            self.assertEqual(run([sys.executable, script, "en", "es", table, words]),
                             "closed\tcerrado\t5.000\nclosing\tcerrando\t5.000\n"
                             "before closing\tantes de cerrar\t5.000\n"
                             "windows\tventanas\t2.200\n")
            with open(words, "w", encoding="utf-8") as f:
                f.write("Two windows.\n")
            self.assertEqual(run([sys.executable, script, "en", "es", table, words]),
                             "windows\tventanas\t2.200\n")


class NeuralRoutesTest(unittest.TestCase):
    def routes(self, table, exported=("en_es", "es_en")):
        with tempfile.TemporaryDirectory() as tmp:
            for direction in exported:
                os.makedirs(os.path.join(tmp, direction))
                open(os.path.join(tmp, direction, "manifest.txt"), "w").close()
            with open(os.path.join(tmp, "dev_chrf.tsv"), "w") as f:
                f.write(table)
            done = subprocess.run([sys.executable, os.path.join(SCRIPTS, "neural_routes.py"),
                                   tmp, "en", "es"], capture_output=True, text=True)
            return done.returncode, done.stdout.replace(tmp, "M"), done.stderr

    def test_a_direction_is_carried_only_where_its_model_scores_higher(self):
        cases = [
            ("en_es\t53.0\t52.9\nes_en\t53.6\t53.6\n", "--neural-model\nM/en_es\n"),
            ("# direction\tmodel\tphrase-based\nen_es\t41.5\t52.9\nes_en\t55\t53.6\n"
             "de_en\t60\t40\n", "--backward-neural-model\nM/es_en\n"),
            ("en_es\t41.5\t52.9\nes_en\t44.8\t53.6\n", ""),
            ("", ""),
        ]
        for table, options in cases:
            code, out, err = self.routes(table)
            self.assertEqual((code, out), (0, options), table)
        code, out, err = self.routes("en_es\t41.5\t52.9\n")
        self.assertIn("en => es: phrase-based (41.5 for the model against 52.9", err)

    def test_refusals(self):
        # A carried direction without its model, and a row that is not three fields.
        for table, exported, message in [
                ("es_en\t55\t53.6\n", ("en_es",), "es_en: no exported model"),
                ("en_es\t41.5\n", (), "dev_chrf.tsv:1: not direction, model, phrase-based"),
                ("en_es\thigh\t52.9\n", (), "dev_chrf.tsv:1:")]:
            code, out, err = self.routes(table, exported)
            self.assertEqual((code, out), (1, ""), table)
            self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
