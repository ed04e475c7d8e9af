#!/usr/bin/python3
"""The package build's scripts on inputs small enough to check by hand: the sentence pairs
of translated pages, the costs of scored pairs, the inflections of known words, the words
found through other languages, the contractions read as their words and the forms of
every word known."""
import gzip
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
sys.path.insert(0, SCRIPTS)
import contraction_phrases  # noqa: E402
import german_forms  # noqa: E402
import inflected_phrases  # noqa: E402
import lexicon_sources  # noqa: E402
import modern_targets  # noqa: E402
import verb_phrases  # noqa: E402
import word_forms  # noqa: E402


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


    def test_everyday_sentences_and_a_models_text(self):
        with tempfile.TemporaryDirectory() as tmp:
            corpus, everyday = os.path.join(tmp, "corpus"), os.path.join(tmp, "everyday")
            os.makedirs(corpus)
            os.makedirs(everyday)
            files = {
                "corpus/train.en": "Thank you very much.\nThank you very much for the help.\n"
                                   "I'm looking for a pharmacy near the hotel, he said.\n",
                "corpus/train.es": "Muchas gracias.\nGracias.\nBusco una farmacia.\n",
                "corpus/train.origin": "a\nb\nc\n",
                "everyday/dev.en": "Thank you very much.\n",
                "everyday/heldout.en": "I'm looking for a pharmacy near the hotel.\n",
                "everyday/test.es": "Muy bien.\n",
                "lm.txt": "Muy bien.\nMuy bien, gracias.\nTodo va muy bien hoy.\n",
            }
            for name, text in files.items():
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
            script = os.path.join(SCRIPTS, "held_out_filter.py")
            subprocess.run([sys.executable, script, "en", "es", corpus, everyday], check=True,
                           capture_output=True)
            subprocess.run([sys.executable, script, "--text", os.path.join(tmp, "lm.txt"),
                            os.path.join(everyday, "test.es"), os.path.join(tmp, "none.es")],
                           check=True, capture_output=True)
            with open(os.path.join(corpus, "train.en"), encoding="utf-8") as f:
                kept = f.read().splitlines()
            with open(os.path.join(tmp, "lm.txt"), encoding="utf-8") as f:
                text = f.read().splitlines()
        # A short everyday sentence goes as a whole line only; a long one inside a line too;
        # the model's text loses the line that is one.
        self.assertEqual(kept, ["Thank you very much for the help."])
        self.assertEqual(text, ["Muy bien, gracias.", "Todo va muy bien hoy."])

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

    def test_lexical_weights_become_features(self):
        scored = ("see\tver\t4\t0.5\t0.5\t0.25\t1\n"
                  "threads\t. CPU\t3\t0.5\t0.5\t0.5\t0.5\n"  # left out: no features
                  "see\tconsulte\t1\t0.2\t1\n")              # no weights: none
        with tempfile.TemporaryDirectory() as tmp:
            features = os.path.join(tmp, "features")
            out = run(["awk", "-f", os.path.join(SCRIPTS, "phrase_costs.awk"),
                       "-v", f"features={features}"], scored)
            with open(features, encoding="utf-8") as f:
                written = f.read()
        self.assertEqual(out, "see\tver\t1.833\nsee\tconsulte\t3.045\n")
        self.assertEqual(written, "see\tver\tlexical_forward\t1.386\n"
                                  "see\tver\tlexical_backward\t0.000\n")


class VerseShareTest(unittest.TestCase):
    def test_the_part_only_the_verses_give(self):
        with tempfile.TemporaryDirectory() as tmp:
            tables = {"all": "we are\tsomos\t40\t0.5\t0.5\n"
                             "we are\testamos\t10\t0.2\t0.5\n"
                             "please\tpor favor\t4\t0.5\t0.9\n",
                      # Aligned apart, the modern text may see a pair more often.
                      "modern": "we are\testamos\t8\t0.5\t0.5\n"
                                "please\tpor favor\t5\t1\t1\n"}
            for name, text in tables.items():
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
            out = run([sys.executable, os.path.join(SCRIPTS, "verse_share.py"),
                       os.path.join(tmp, "all"), os.path.join(tmp, "modern")])
        self.assertEqual(out, "please\tpor favor\tverse_share\t0.000\n"
                              "we are\testamos\tverse_share\t0.200\n"
                              "we are\tsomos\tverse_share\t1.000\n")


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


def write_dictd(prefix, entries):
    """An open dictionary in the dictd format: entries are their texts, headword first."""
    body, index = b"", []
    digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

    def b64(n):
        out = ""
        while True:
            out = digits[n % 64] + out
            n //= 64
            if n == 0:
                return out

    for entry in entries:
        data = entry.encode("utf-8")
        index.append(f"{entry.split(' ')[0].split(chr(10))[0]}\t{b64(len(body))}\t{b64(len(data))}")
        body += data
    with gzip.open(prefix + ".dict.dz", "wb") as f:
        f.write(body)
    with open(prefix + ".index", "w", encoding="utf-8") as f:
        f.write("\n".join(index) + "\n")


class TriangulateLexiconTest(unittest.TestCase):
    def test_pairs_two_pivots_or_both_ways_agree_on(self):
        with tempfile.TemporaryDirectory() as tmp:
            dictd = os.path.join(tmp, "dictd")
            os.makedirs(dictd)
            d = lambda name: os.path.join(dictd, f"freedict-{name}")  # noqa: E731
            write_dictd(d("eng-deu"), ["choir /kwaɪə/\nChor <masc>\n",
                                       "wrist\nHandgelenk <n>\n", "bank\nBank <fem>\n",
                                       "train\nZug <masc>\n"])
            write_dictd(d("deu-spa"), ["Chor <n, m>\ncoro\n", "Handgelenk\nmuñeca\n",
                                       "Bank <n, f>\n1. banco\nGeldinstitut\n2. asiento\n",
                                       "Zug\ntren\n"])
            write_dictd(d("spa-deu"), ["muñeca\nHandgelenk, Puppe\n"])
            write_dictd(d("deu-eng"), ["Handgelenk <n>\nwrist\n"])
            write_dictd(d("eng-fra"), ["choir\nchœur\n", "bank\nbanque\n"])
            write_dictd(d("fra-spa"), ["chœur\n1. coro\nEnsemble\n", "banque\nbanco\n"])
            # Malformed: named and left out.
            with open(d("eng-ita") + ".index", "w") as f:
                f.write("dog\tnot a number\n")
            open(d("eng-ita") + ".dict.dz", "w").close()
            spelling = os.path.join(tmp, "es")
            with open(spelling + ".aff", "w") as f:
                f.write("SET UTF-8\nSFX S Y 1\nSFX S 0 s [aeiou]\n")
            with open(spelling + ".dic", "w") as f:
                f.write("5\ncoro/S\nmuñeca/S\nbanco/S\nasiento\ntren\n")
            known_en, known_es = os.path.join(tmp, "known.en"), os.path.join(tmp, "known.es")
            with open(known_en, "w") as f:
                f.write("train\n")
            open(known_es, "w").close()
            out = [os.path.join(tmp, "en-es.tsv"), os.path.join(tmp, "es-en.tsv")]
            done = subprocess.run(
                [sys.executable, os.path.join(SCRIPTS, "triangulate_lexicon.py"), dictd,
                 os.path.join(tmp, "no word list"), spelling, known_en, known_es, *out],
                capture_output=True, text=True, check=True)
            with open(out[0], encoding="utf-8") as f:
                en_es = f.read()
            with open(out[1], encoding="utf-8") as f:
                es_en = f.read()
        # Two pivots: 7; German both ways, through four dictionaries: 7.5; one pivot one
        # way ("asiento", the second sense of "Bank"), or a known word: nothing.
        self.assertEqual(en_es, "bank\tbanco\t7.0\nchoir\tcoro\t7.0\nwrist\tmuñeca\t7.5\n")
        self.assertIn("muñeca\twrist\t7.5\n", es_en)
        self.assertIn("freedict-eng-ita: line 1", done.stderr)
        self.assertIn("no word list", done.stderr)


class LexiconSourcesTest(unittest.TestCase):
    def test_entries(self):
        cases = [
            ("dog /dɔg/\nchien, clébard\n", ("dog", ["chien", "clébard"])),
            ("chien <n>\n1. perro, can\nMammifère\n2. martillo (arma)\n",
             ("chien", ["perro", "can", "martillo"])),
            ("campsite\n [Br.] Campingplatz <masc>, Zelt- und Wohnwagenplatz <masc>\n"
             "   Synonyms: {camping ground}\n", ("campsite", ["Campingplatz"])),
        ]
        for entry, expected in cases:
            self.assertEqual(lexicon_sources.parse_entry(entry), expected)

    def test_spelling_dictionary_and_exceptions(self):
        warned = len(lexicon_sources.warnings)
        with tempfile.TemporaryDirectory() as tmp:
            prefix = os.path.join(tmp, "es")
            with open(prefix + ".aff", "w") as f:
                f.write("SFX R Y 3\nSFX R ar o ar\nSFX R ar é/X ar\nSFX R er o er\n")
            with open(prefix + ".dic", "w") as f:
                f.write("2\nllamar/R\nllama\n")
            self.assertEqual(lexicon_sources.read_hunspell(prefix),
                             {"llamar": {"llamar"}, "llamo": {"llamar"}, "llamé": {"llamar"},
                              "llama": {"llama"}})
            with open(prefix + ".dic", "w") as f:
                f.write("llamar/R\n")
            self.assertEqual(lexicon_sources.read_hunspell(prefix), {})
            self.assertEqual(lexicon_sources.read_hunspell(os.path.join(tmp, "none")), {})
            exc = os.path.join(tmp, "verb.exc")
            with open(exc, "w") as f:
                f.write("forgot forget\nwent go\ngave_up give_up\n")
            self.assertEqual(lexicon_sources.read_exceptions(exc),
                             {"forgot": ["forget"], "went": ["go"]})
        # The count line missing, and no files: both named.
        self.assertEqual(len(lexicon_sources.warnings), warned + 2)


    # Entries of the German-English word list as it lays them out.
    WORD_LIST = (
        "# Version :: devel\n"
        "Entschuldigung!; Verzeihung!; Tut mir leid! | Tut mir leid, ich wei\u00df die "
        "Antwort nicht. | Es tut mir (wirklich) leid! | Man muss jdm. etw. sagen. :: "
        "Sorry! | I\u2019m sorry, I don\u2019t know the answer. | I\u2019m (really) sorry! | "
        "One has to tell sb. sth.\n"
        "Antwort {f} | als Antwort auf | Das Z\u00fcnglein an der Waage. :: answer\n"
        "etw. vergessen {vt} | vergessend | vergessen | er/sie hat/hatte vergessen | "
        "Vergiss es! :: to forget sth. | forgetting | forgotten | he/she has/had forgotten | "
        "Forget it!\n"
        "weggehen; gehen {vi} | weggehend; gehend | weggegangen; gegangen | er/sie ist/war "
        "gegangen :: to go away | going away | gone away | he/she has/had gone\n"
        "jdn./etw. verlieren {vt} | verlierend | verloren :: to lose sb./sth. | losing | lost\n")

    def test_word_list_sentences_and_participles(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "de-en")
            with open(path, "w", encoding="utf-8") as f:
                f.write(self.WORD_LIST)
            # Alternatives as many on both sides; sentences of two German words or more,
            # each German synonym with the first English one; optional words left out, marks
            # made plain; no pattern with placeholders, nor an entry of uneven alternatives.
            self.assertEqual(lexicon_sources.read_word_list_sentences(path), [
                ("Tut mir leid!", "Sorry!"),
                ("Tut mir leid, ich wei\u00df die Antwort nicht.",
                 "I'm sorry, I don't know the answer."),
                ("Es tut mir leid!", "I'm sorry!"),
                ("Vergiss es!", "Forget it!")])
            participles, verbs = lexicon_sources.read_participles(path)
            self.assertEqual(participles, {
                "vergessen": ("vergessen", "haben"), "weggehen": ("weggegangen", "haben"),
                "gehen": ("gegangen", "sein"), "verlieren": ("verloren", "haben")})
            # "to go away" is no one English verb.
            self.assertEqual(verbs, [("forget", "vergessen"), ("lose", "verlieren")])
            out = [os.path.join(tmp, name) for name in ("out.en", "out.de", "phrases.tsv")]
            script = os.path.join(SCRIPTS, "word_list_sentences.py")
            subprocess.run([sys.executable, script, path, *out], check=True, capture_output=True)
            with open(out[0], encoding="utf-8") as f:
                self.assertEqual(f.readline(), "Sorry!\n")
            # The short ones as phrases: no end mark, no sentence's capital but "I"'s.
            with open(out[2], encoding="utf-8") as f:
                self.assertEqual(f.read(), "tut mir leid\tsorry\t3\nes tut mir leid\tI'm sorry\t3\n"
                                           "vergiss es\tforget it\t3\n")
            done = subprocess.run([sys.executable, script, os.path.join(tmp, "none"), *out],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0)
            self.assertIn("none", done.stderr)
            for name in out:
                with open(name, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "")


class ContractionPhrasesTest(unittest.TestCase):
    RULES = os.path.join(SCRIPTS, "source_splitter_en.tsv")

    def test_sources(self):
        rules = contraction_phrases.read_rules(self.RULES)
        cases = [
            ("we'd drive", ["we would drive"]),
            ("i'd seen", ["i would seen"]),
            ("i had seen", ["i had seen", "i would seen"]),  # "'d" before a participle
            ("you had better", ["you had better", "you would better"]),
            ("i had a car", ["i had a car"]),                   # "had" before a noun is no "'d"
            ("we had", ["we had"]),
            ("didn't know", ["did not know"]),
            ("can't", ["can not"]),
            ("cannot open", ["can not open"]),
            ("won't", ["will not"]),
            ("i'm here", ["i am here"]),
            ("they're", ["they are"]),
            ("it is not", ["it 's not", "it is not"]),
            ("he has gone", ["he 's gone", "he has gone"]),
            ("he has a car", ["he has a car"]),
            ("he has never been", ["he 's never been", "he has never been"]),
            ("i had already eaten", ["i had already eaten", "i would already eaten"]),
            ("let us go", ["let 's go", "let us go"]),
            ("e - mail", ["e mail"]),                         # a hyphen is no word
            ("a -- b", ["a -- b"]),                           # a dash stays
            ("mail -", []),                                   # the hyphen's share is gone
            ("the file", ["the file"]),
            ("DON'T", ["do NOT"]),                            # as the splitter reads it
            ("we had need of", ["we had need of"]),           # "need" is no participle
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                self.assertEqual(sorted(contraction_phrases.read_sources(source, rules)),
                                 expected)

    def test_table(self):
        with tempfile.TemporaryDirectory() as tmp:
            table = os.path.join(tmp, "phrases.tsv")
            with open(table, "w", encoding="utf-8") as f:
                f.write("i'll find\tencontraré\t2\n"
                        "i'll find\tvoy a encontrar\t3\n"
                        "don't\tno\t0.5\n"
                        "do not\tno\t0.4\n"      # held already, and cheaper
                        "don't save\tno guardes\t1\n"
                        "do not save\tno guardar\t1\n"
                        "save\tguardar\t1\n"
                        "-\t-\t1\n")
            self.assertEqual(run([sys.executable,
                                  os.path.join(SCRIPTS, "contraction_phrases.py"), self.RULES,
                                  table]),
                             "do not save\tno guardes\t1.000\n"
                             "i will find\tencontraré\t2.000\n"
                             "i will find\tvoy a encontrar\t3.000\n")

    def test_a_bad_rule_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "rules.tsv")
            with open(bad, "w", encoding="utf-8") as f:
                f.write("infix\tn't\tnot\n")
            with self.assertRaises(ValueError):
                contraction_phrases.read_rules(bad)


class VerbPhrasesTest(unittest.TestCase):
    # The spelling dictionary's forms of a few verbs, as its affix classes would give them.
    FORMS = {form: {verb} for verb, forms in {
        "tener": "tener tengo tienes tiene tenemos tienen tuve tuviste tuvo tuvimos tuvieron "
                 "tenía tenías teníamos tenían tendré tendrás tendrá tendremos tendrán tendría "
                 "tendrías tendríamos tendrían tuviera tuvieras tuviéramos tuvieran tenido",
        "venir": "venir vengo vienes viene venimos vienen vine viniste vino vinimos vinieron",
        "llamar": "llamar llamo llamas llama llamamos llaman llamé llamaste llamó llamaron "
                  "llamado llamando",
        "conducir": "conducir conduciríamos conduzco",
        "dormir": "dormir durmiendo",
    }.items() for form in forms.split()}

    def test_forms_the_spelling_dictionary_holds(self):
        tener = verb_phrases.conjugate("tener", self.FORMS)
        self.assertEqual([tener[("pres", "1s")], tener[("pret", "1s")], tener[("fut", "1p")],
                          tener[("subj", "1p")], tener[("part", None)]],
                         ["tengo", "tuve", "tendremos", "tuviéramos", "tenido"])
        # "vino" is a form of "venir", but its preterite.
        venir = verb_phrases.conjugate("venir", self.FORMS)
        self.assertEqual((venir[("pres", "1s")], venir[("pret", "3s")]), ("vengo", "vino"))
        # A form the dictionary lacks is not guessed.
        self.assertNotIn(("impf", "1s"), verb_phrases.conjugate("llamar", self.FORMS))
        # The gerund by rule, or by an -ir verb's stem change.
        self.assertEqual(verb_phrases.conjugate("llamar", self.FORMS)[("ger", None)], "llamando")
        self.assertEqual(verb_phrases.conjugate("dormir", self.FORMS)[("ger", None)],
                         "durmiendo")
        self.assertNotIn(("ger", None), verb_phrases.conjugate("tener", self.FORMS))

    def test_pairs(self):
        english = verb_phrases.English({"forgot": ["forget"], "forgotten": ["forget"],
                                        "had": ["have"], "has": ["have"]})
        en_es, es_en_have = verb_phrases.pairs_of_verb("have", "tener", 1.0, self.FORMS,
                                                       english)
        en_es_call, es_en = verb_phrases.pairs_of_verb("call", "llamar", 1.0, self.FORMS,
                                                       english)
        en_es_drive, _ = verb_phrases.pairs_of_verb("drive", "conducir", 2.0, self.FORMS,
                                                    english)
        for pairs, expected in [
                # Under "if" (0) + "we had" => "tuvimos", the past of a fact.
                (en_es, ("if we had", "si tuviéramos", 1.5)),
                (en_es, ("if i did not have", "si no tuviera", 2.0)),
                (en_es, ("if we had had", "si hubiéramos tenido", 1.5)),
                (en_es, ("i had", "tuve", 2.5)),
                (en_es, ("i did not have", "no tuve", 3.0)),
                (en_es, ("she has", "tiene", 2.7)),
                (en_es_drive, ("we would drive", "conduciríamos", 3.5)),
                (es_en, ("llamaste", "you called", 2.5)),
                (es_en, ("no me llamaste", "you did not call me", 3.0)),
                (es_en, ("por qué no me llamaste", "why didn't you call me", 3.0)),
                (es_en, ("llama", "calls", 2.5)),
                (es_en_have, ("si tuviera", "if i had", 3.0)),
                (es_en_have, ("si tuviera", "if he had", 3.5)),
                # The progressive with "estar", a noun subject's without a pronoun, and
                # "used to" as the imperfect.
                (en_es_call, ("i am calling", "estoy llamando", 2.5)),
                (en_es_call, ("we were not calling", "no estábamos llamando", 3.3)),
                (en_es_call, ("are calling", "están llamando", 2.8)),
                (es_en, ("están llamando", "are calling", 2.5)),
                (es_en, ("estoy llamando", "i am calling", 2.8)),
                (en_es, ("we used to have", "teníamos", 2.8))]:
            with self.subTest(pair=expected):
                self.assertIn(expected, pairs)
        self.assertEqual(english.simple_past("forget", "1s"), "forgot")
        self.assertEqual(english.simple_past("have", "3s"), "had")

    def test_the_modal_takes_the_persons_of_its_verb(self):
        # No table pairs "can" with an infinitive; "poder" alone would be "power".
        with tempfile.TemporaryDirectory() as tmp:
            files = {"es.aff": "", "es.dic": "1\npoder\n", "verb.exc": "",
                     "index.verb": "can v 1\npower v 1\n",
                     "en-es.tsv": "can\tpuede\t1.9\n", "es-en.tsv": "poder\tpower\t1.0\n"}
            for name, text in files.items():
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
            out = [os.path.join(tmp, "out.en-es"), os.path.join(tmp, "out.es-en")]
            subprocess.run([sys.executable, os.path.join(SCRIPTS, "verb_phrases.py"),
                            os.path.join(tmp, "es"), *[os.path.join(tmp, name) for name in (
                                "verb.exc", "index.verb", "en-es.tsv", "es-en.tsv")], *out],
                           capture_output=True, check=True)
            with open(out[0], encoding="utf-8") as f:
                en_es = f.read()
            with open(out[1], encoding="utf-8") as f:
                es_en = f.read()
        for line in ["if we could\tsi pudiéramos\t2.400", "we will be able to\tpodremos\t",
                     "could you\tpodrías\t3.400", "could you\tpodría\t3.600",
                     "can we\tpodemos\t3.400"]:
            self.assertIn(line, en_es)
        for line in ["pude\tI could\t", "podría\tI could\t", "si pudiera\tif I could\t"]:
            self.assertIn(line, es_en)
        self.assertNotIn("power", es_en)


class WordFormsTest(unittest.TestCase):
    FORMS = {form: {verb} for verb, forms in {
        "llamar": "llamar llamo llamas llama llamamos llaman llamé llamaste llamó llamaron "
                  "llamado llamada llamando llame llames llamemos llamen llámame llamame "
                  "llamarme llamarte llámeme llamándome",
        "decir": "decir digo dices dice decimos dicen diga digas digamos digan dímelo dime "
                 "dígame diciendo",
        "llegar": "llegar llego llegas llega llegamos llegan llegue llegues lleguemos lleguen",
        "sentar": "sentar siento sientas sienta sentamos sientan siéntate sentarse",
        "barato": "barato barata baratos baratas", "niño": "niño niños",
    }.items() for form in forms.split()}

    def english(self, tmp):
        for name, text in [("index.noun", "  licence line\nchild n 1\nshoe n 1\n"),
                           ("index.verb", "call v 1\ntell v 1\narrive v 1\nsit v 1\n"),
                           ("index.adj", "cheap a 1\ngood a 1\n"),
                           ("noun.exc", "children child\n"), ("adj.exc", "better good well\n"),
                           ("verb.exc", "told tell\nsat sit\n")]:
            with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                f.write(text)
        return word_forms.EnglishWords(tmp)

    def test_pronouns_joined_where_the_stress_needs_it(self):
        for base, clitic, expected in [("llama", "me", "llámame"), ("di", "me", "dime"),
                                       ("di", "melo", "dímelo"), ("llamar", "me", "llamarme"),
                                       ("dar", "melo", "dármelo"), ("ayuda", "me", "ayúdame"),
                                       ("llamando", "me", "llamándome"),
                                       ("sigue", "me", "sígueme"), ("cuida", "te", "cuídate"),
                                       ("pon", "lo", "ponlo"), ("lee", "lo", "léelo")]:
            with self.subTest(base=base, clitic=clitic):
                self.assertEqual(word_forms.join_pronouns(base, clitic), expected)

    def test_verb_forms(self):
        llegar = word_forms.SpanishVerb("llegar", self.FORMS)
        self.assertEqual(llegar.subjunctive(), {"1s": "llegue", "2s": "llegues", "3s": "llegue",
                                                "1p": "lleguemos", "3p": "lleguen"})
        self.assertEqual(word_forms.SpanishVerb("decir", self.FORMS).imperative(), "di")
        with tempfile.TemporaryDirectory() as tmp:
            english = self.english(tmp)
            pairs = {}
            for en, es in [("call", "llamar"), ("tell", "decir"), ("arrive", "llegar"),
                           ("sit", "sentar")]:
                en_es, es_en = word_forms.verb_pairs(en, es, 5.0, self.FORMS, english)
                pairs.setdefault("en", set()).update((s, t) for s, t, _ in en_es)
                pairs.setdefault("es", set()).update((s, t) for s, t, _ in es_en)
        for lang, pair in [("es", ("llámame", "call me")), ("es", ("llámeme", "call me")),
                           ("es", ("llamarte", "to call you")), ("es", ("dímelo", "tell it to me")),
                           ("es", ("dígame", "tell me")), ("es", ("llamándome", "calling me")),
                           ("es", ("siéntate", "sit")), ("es", ("sentarse", "sit")),
                           ("es", ("llegue", "I arrive")), ("es", ("no me llames", "don't call me")),
                           ("es", ("llamaste", "you called")), ("en", ("calling", "llamando")),
                           ("en", ("calls", "llama")), ("en", ("called", "llamado"))]:
            with self.subTest(pair=pair):
                self.assertIn(pair, pairs[lang])
        # The written stress the spelling dictionary also allows without ("llamame").
        self.assertNotIn(("llamame", "call me"), pairs["es"])

    def test_nouns_and_adjectives(self):
        with tempfile.TemporaryDirectory() as tmp:
            english = self.english(tmp)
            child = word_forms.noun_and_adjective_pairs("child", "niño", 5.0, self.FORMS, english)
            cheap = word_forms.noun_and_adjective_pairs("cheap", "barato", 5.0, self.FORMS, english)
            good = word_forms.noun_and_adjective_pairs("good", "bueno", 5.0, self.FORMS, english)
        self.assertEqual(child, ([("children", "niños", 5.0)], [("niños", "children", 5.0)]))
        self.assertIn(("cheaper", "más barato", 5.0), cheap[0])
        self.assertIn(("cheapest", "más barato", 5.0), cheap[0])
        self.assertIn(("baratas", "cheap", 5.0), cheap[1])
        self.assertIn(("better", "mejor", 5.0), good[0])

    def test_table(self):
        with tempfile.TemporaryDirectory() as tmp:
            write_dictd(os.path.join(tmp, "freedict-eng-spa"),
                        ["shoe\n1. calzador\n2. zapato\n", "cat\ngato\n"])
            write_dictd(os.path.join(tmp, "freedict-spa-eng"), ["zapato\nshoe\n"])
            with open(os.path.join(tmp, "es.aff"), "w") as f:
                f.write("SFX S Y 2\nSFX S 0 s [aeiou]\nSFX S 0 es [^aeiou]\n")
            with open(os.path.join(tmp, "es.dic"), "w") as f:
                f.write("4\ncalzador/S\nzapato/S\ngato/S\nniño/S\n")
            wordnet = os.path.join(tmp, "wordnet")
            os.mkdir(wordnet)
            with open(os.path.join(wordnet, "index.noun"), "w") as f:
                f.write("shoe n 1\ncat n 1\nkid n 1\n")
            tables = []
            for name, text in [("en-es.tsv", "cats\tfelinos\t2.0\n"), ("es-en.tsv", ""),
                               ("found.en-es", "kid\tniño\t7.0\n"), ("found.es-en", "")]:
                tables.append(os.path.join(tmp, name))
                with open(tables[-1], "w", encoding="utf-8") as f:
                    f.write(text)
            out = [os.path.join(tmp, "out.en-es"), os.path.join(tmp, "out.es-en")]
            done = subprocess.run([sys.executable, os.path.join(SCRIPTS, "word_forms.py"), tmp,
                                   os.path.join(tmp, "es"), wordnet, *tables, *out],
                                  capture_output=True, text=True, check=True)
            with open(out[0], encoding="utf-8") as f:
                en_es = f.read()
            with open(out[1], encoding="utf-8") as f:
                es_en = f.read()
        # The sense both dictionaries give first; a form a table holds left alone.
        self.assertIn("kids\tniños\t5.8", en_es)
        self.assertIn("shoes\tcalzadores\t5.800\nshoes\tzapatos\t5.000\n", en_es)
        self.assertNotIn("cats\t", en_es)
        self.assertIn("zapatos\tshoes\t5.000\n", es_en)
        self.assertIn("gatos\tcats\t", es_en)
        # The WordNet files the fixture lacks are named, and the rest still read.
        self.assertIn("index.verb", done.stderr)
        self.assertIn("noun.exc", done.stderr)


class GermanFormsTest(unittest.TestCase):
    def test_english_pasts_into_the_german_perfect(self):
        english = verb_phrases.English({"forgot": ["forget"], "forgotten": ["forget"],
                                        "went": ["go"], "gone": ["go"]})
        participles = {"vergessen": ("vergessen", "haben"), "gehen": ("gegangen", "sein"),
                       "sein": ("gewesen", "sein")}
        pairs = german_forms.perfects("forget", "vergessen", 2.0, participles, english)
        self.assertIn(("i forgot", "ich habe vergessen", 1.0), pairs)
        self.assertIn(("i have forgotten", "ich habe vergessen", 1.0), pairs)
        self.assertIn(("she has forgotten", "sie hat vergessen", 1.0), pairs)
        self.assertIn(("you forgot", "Sie haben vergessen", 1.5), pairs)  # "du" first
        self.assertIn(("we went", "wir sind gegangen", 1.0),
                      german_forms.perfects("go", "gehen", 2.0, participles, english))
        self.assertIn(("i went", "ich bin gegangen", 0.0),  # never below 0
                      german_forms.perfects("go", "gehen", 0.5, participles, english))
        # German's own simple past of "sein", and a verb without a participle: nothing.
        self.assertEqual(german_forms.perfects("be", "sein", 1.0, participles, english), [])
        self.assertEqual(german_forms.perfects("go", "laufen", 1.0, participles, english), [])

    def test_english_presents_into_the_german_present(self):
        english = verb_phrases.English({})
        cases = [
            # Regular; an "e" before the ending; an "s" stem; a strong verb without its
            # forms listed; its forms listed; an irregular one
            ("arbeiten", False, {}, {"1s": "arbeite", "2s": "arbeitest", "3s": "arbeitet"}),
            ("spielen", False, {}, {"1s": "spiele", "2s": "spielst", "3s": "spielt"}),
            ("reisen", False, {}, {"1s": "reise", "2s": "reist", "3s": "reist"}),
            ("öffnen", False, {}, {"1s": "öffne", "2s": "öffnest", "3s": "öffnet"}),
            ("rechnen", False, {}, {"1s": "rechne", "2s": "rechnest", "3s": "rechnet"}),
            ("wohnen", False, {}, {"1s": "wohne", "2s": "wohnst", "3s": "wohnt"}),
            ("fahren", True, {}, {"1s": "fahre"}),
            ("fahren", True, {"fahren": {"2s": "fährst", "3s": "fährt"}},
             {"1s": "fahre", "2s": "fährst", "3s": "fährt"}),
            ("wissen", False, {}, {"1s": "weiß", "2s": "weißt", "3s": "weiß"}),
        ]
        for infinitive, strong, listed, expected in cases:
            with self.subTest(infinitive=infinitive):
                self.assertEqual(german_forms.german_present(infinitive, listed, strong),
                                 dict(expected, pl=infinitive))
        german = german_forms.german_present("spielen", {}, False)
        pairs = german_forms.presents("play", "spielen", 2.0, german, english)
        for pair in [("i play", "ich spiele", 1.0), ("i am playing", "ich spiele", 1.0),
                     ("she is playing", "sie spielt", 1.0), ("they play", "sie spielen", 1.0),
                     ("you play", "Sie spielen", 1.5), ("he does not play", "er spielt nicht", 1.0),
                     ("we are not playing", "wir spielen nicht", 1.0),
                     ("plays", "spielt", 1.5), ("are playing", "spielen", 1.5)]:
            self.assertIn(pair, pairs)
        self.assertIn(("i am sitting", "ich sitze", 1.0), german_forms.presents(
            "sit", "sitzen", 2.0, german_forms.german_present("sitzen", {}, True), english))
        # "sein" and the modals say their own present; a verb without forms gives none.
        self.assertEqual(german_forms.presents("be", "sein", 1.0, {"1s": "bin"}, english), [])
        self.assertEqual(german_forms.presents("play", "spielen", 1.0, {}, english), [])

    def test_pairs_that_drop_the_negation_cost_more(self):
        with tempfile.TemporaryDirectory() as tmp:
            table = os.path.join(tmp, "phrases.tsv")
            with open(table, "w", encoding="utf-8") as f:
                f.write("i can not\tich kann\t1\ni can not\tich kann nicht\t2\n"
                        "not now\tjetzt keine Zeit\t1\nnot\tnie\t1\ni can\tich kann\t1\n")
            en_de = run([sys.executable, os.path.join(SCRIPTS, "german_forms.py"),
                         "--keep-negations", "en", table], "")
            with open(table, "w", encoding="utf-8") as f:
                f.write("kann nicht\tcan\t1\nkann nicht\tcan't\t2\nkein\tno\t1\n"
                        "nichts\tnothing\t1\nnicht\tNot\t1\nkann\tcan\t1\n")
            de_en = run([sys.executable, os.path.join(SCRIPTS, "german_forms.py"),
                         "--keep-negations", "de", table], "")
        self.assertEqual(en_de, "i can not\tich kann\t4.000\ni can not\tich kann nicht\t2\n"
                                "not now\tjetzt keine Zeit\t1\nnot\tnie\t1\ni can\tich kann\t1\n")
        self.assertEqual(de_en, "kann nicht\tcan\t4.000\nkann nicht\tcan't\t2\nkein\tno\t1\n"
                                "nichts\tnothing\t1\nnicht\tNot\t1\nkann\tcan\t1\n")

    def test_the_word_lists_present_forms(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "de-en")
            with open(path, "w", encoding="utf-8") as f:
                f.write("essen {vi} {vt} [cook.] | essend | gegessen | ich esse | du isst "
                        "(ißt [alt]) | ich/er/sie aß :: to eat | eating | eaten | I eat\n"
                        "etw. nehmen {vt} | nehmend | genommen | du nimmst | er/sie nimmt "
                        ":: to take sth. | taking | taken\n"
                        "lesen {vt} | lesend | gelesen | du liest :: to read | reading | read\n"
                        "halten {vt} | haltend | gehalten | du hältst :: to hold\n"
                        "etw. suchen {vt}; sich umsehen {vr} | suchend | gesucht | er/sie sucht"
                        " :: to seek\n")
            presents = german_forms.read_presents(path)
        self.assertEqual(presents["essen"], {"1s": "esse", "2s": "isst", "3s": "isst"})
        self.assertEqual(presents["nehmen"], {"2s": "nimmst", "3s": "nimmt"})
        self.assertEqual(presents["lesen"], {"2s": "liest", "3s": "liest"})
        self.assertEqual(presents["halten"], {"2s": "hältst", "3s": "hält"})
        self.assertNotIn("suchen", presents)  # two verbs in one entry


class DictionaryEvidenceTest(unittest.TestCase):
    def test_senses_the_dictionaries_give_cost_less(self):
        with tempfile.TemporaryDirectory() as tmp:
            write_dictd(os.path.join(tmp, "en-es"), ["home\ncasa, hogar\n", "train\ntren\n"])
            write_dictd(os.path.join(tmp, "es-en"), ["casa\nhouse, home\n"])
            table = ("home\tInicio\t1.0\nhome\tcasa\t2.0\nhome\thogar\t2.5\n"
                     "train\tTren\t0.5\ntrain\ttrain\t0.5\nbus\tbus\t1\n"
                     "the house\tla casa\t1\n")
            out = run([sys.executable, os.path.join(SCRIPTS, "dictionary_evidence.py"),
                       os.path.join(tmp, "en-es"), os.path.join(tmp, "es-en")], table)
        # Both dictionaries: 1.4 less; one: 0.7; never under 0; a copy of a word the
        # dictionary translates: 3 more; phrases of several words, senses no dictionary
        # gives and copies of words it lacks as they were.
        self.assertEqual(out, "home\tInicio\t1.000\nhome\tcasa\t0.600\nhome\thogar\t1.800\n"
                              "train\tTren\t0.000\ntrain\ttrain\t3.500\nbus\tbus\t1.000\n"
                              "the house\tla casa\t1\n")

    def test_confirmations_also_as_features(self):
        with tempfile.TemporaryDirectory() as tmp:
            write_dictd(os.path.join(tmp, "en-es"), ["home\ncasa\n"])
            write_dictd(os.path.join(tmp, "es-en"), ["casa\nhome\n", "hogar\nhome\n"])
            features = os.path.join(tmp, "features")
            with open(features, "w") as f:
                f.write("home\tcasa\tlexical_forward\t1.000\n")
            out = run([sys.executable, os.path.join(SCRIPTS, "dictionary_evidence.py"),
                       "--features", features, os.path.join(tmp, "en-es"),
                       os.path.join(tmp, "es-en")], "home\tcasa\t2\nhome\thogar\t2\n")
            with open(features, encoding="utf-8") as f:
                written = f.read()
        # The costs as without the features; the file keeps what it held.
        self.assertEqual(out, "home\tcasa\t0.600\nhome\thogar\t1.300\n")
        self.assertEqual(written, "home\tcasa\tlexical_forward\t1.000\n"
                                  "home\tcasa\tevidence\t-2\nhome\thogar\tevidence\t-1\n")

    def test_senses_a_table_lacks(self):
        with tempfile.TemporaryDirectory() as tmp:
            write_dictd(os.path.join(tmp, "en-es"), ["table\nmantel, mesa\n",
                                                     "take\ntomar, coger\n"])
            write_dictd(os.path.join(tmp, "es-en"), ["mesa\ntable\n", "coger\ntake\n",
                                                     "tomar\ntake\n"])
            features = os.path.join(tmp, "features")
            out = run([sys.executable, os.path.join(SCRIPTS, "dictionary_evidence.py"),
                       "--missing-senses", "--features", features, os.path.join(tmp, "en-es"),
                       os.path.join(tmp, "es-en")],
                      "table\ttabla\t0.5\ntable\tTabla\t2\ntake\ttomar\t1\n")
            with open(features, encoding="utf-8") as f:
                written = f.read()
        # "mesa" both give, "mantel" only one; "take" has a confirmed sense already, so
        # "coger" stays out.
        self.assertEqual(out, "table\ttabla\t0.500\ntable\tTabla\t2.000\n"
                              "take\ttomar\t0.000\ntable\tmesa\t0.600\n")
        self.assertEqual(written, "take\ttomar\tevidence\t-2\ntable\tmesa\tevidence\t-2\n")


class ModernTargetsTest(unittest.TestCase):
    def test_archaic_joined_forms(self):
        forms = {"dígame": {"decir"}, "levántate": {"levantar"}, "ruego": {"rogar"}}
        bible = {"ruégote", "díjole", "dígame", "levántate", "moisés", "salmos"}
        modern = {"salmos", "interfase"}
        # Joined forms the spelling dictionary lacks and only the Bible writes; not the
        # modern joined forms, words ending otherwise, or a word modern text writes too.
        self.assertEqual(modern_targets.archaic_words(forms, bible, modern),
                         {"ruégote", "díjole"})
        self.assertEqual(modern_targets.archaic_words({}, bible, modern), set())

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


class NamePairsTest(unittest.TestCase):
    SOURCE = ("Ask Smith about it. The name Smith occurs twice, once as Smith.\n"
              "Paste the text with Paste. We met Peter and Boston there.\n")
    TARGET = ("Pregunte a Lucía. El nombre Lucía aparece dos veces, una como Pérez.\n"
              "Pegue el texto con Pegar. Conocimos a Pedro y Boston allí.\n")
    TABLE = ("smith\tLucía\t1.2\nsmith\tPérez\t2.0\nsmith about\tLucía sobre\t1.5\n"
             "peter\tPedro\t0.5\npaste\tPegar\t0.7\nboston\tBoston\t0.3\n"
             "the name smith\tel nombre Smith\t2.5\n")

    def run_names(self, tmp, wordnet, spelling):
        for name, text in (("en", self.SOURCE), ("es", self.TARGET)):
            with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                f.write(text)
        write_dictd(os.path.join(tmp, "en-es"), ["paste\npasta\n"])
        write_dictd(os.path.join(tmp, "es-en"), ["pegar\nstick\n"])
        features = os.path.join(tmp, "features")
        with open(features, "w", encoding="utf-8") as f:
            f.write("peter\tPedro\tverse_share\t1.000\nsmith\tLucía\tverse_share\t0.000\n")
        return subprocess.run(
            [sys.executable, os.path.join(SCRIPTS, "name_pairs.py"), "--features", features,
             "en", "es", os.path.join(tmp, "en"), os.path.join(tmp, "es"),
             os.path.join(tmp, "en-es"), os.path.join(tmp, "es-en"), wordnet, spelling],
            input=self.TABLE, capture_output=True, text=True, check=True)

    def test_names_aligned_with_other_names(self):
        with tempfile.TemporaryDirectory() as tmp:
            wordnet = os.path.join(tmp, "wordnet")
            os.mkdir(wordnet)
            with open(os.path.join(wordnet, "data.noun"), "w", encoding="utf-8") as f:
                f.write("  1 a licence line\n"
                        "11111111 18 n 02 Smith 0 Adam_Smith 0 000 | an economist\n"
                        "22222222 18 n 01 Peter 0 000 | an apostle\n")
            with open(os.path.join(tmp, "es.dic"), "w", encoding="utf-8") as f:
                f.write("3\nLucía\nPérez\npegar/R\n")
            out = self.run_names(tmp, wordnet, os.path.join(tmp, "es")).stdout
        # "Smith" is no "Lucía" nor "Pérez", and copies itself at the cheaper cost;
        # the verses' exonym, a label no lexicon names and a name kept as it is stay, and
        # so does a longer pair that writes the name itself.
        self.assertEqual(out, "peter\tPedro\t0.5\npaste\tPegar\t0.7\n"
                              "boston\tBoston\t0.3\nthe name smith\tel nombre Smith\t2.5\n"
                              "Smith\tSmith\t1.200\n")

    def test_missing_lexicons_name_no_one(self):
        with tempfile.TemporaryDirectory() as tmp:
            done = self.run_names(tmp, os.path.join(tmp, "none"), os.path.join(tmp, "none"))
        self.assertEqual(done.stdout, self.TABLE)
        self.assertIn("warning: the names of en", done.stderr)
        self.assertIn("warning: the names of es", done.stderr)


if __name__ == "__main__":
    unittest.main()
