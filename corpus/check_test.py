#!/usr/bin/python3
"""The corpus checker on a corpus of two small batches: every fault named by file and
line and left out of the splits, and a clean corpus passing."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check.py")

GOOD = [
    ("Could you pick up some bread on your way home tonight?",
     "¿Puedes comprar pan cuando vuelvas a casa esta noche?",
     "Kannst du heute Abend auf dem Heimweg noch Brot mitbringen?"),
    ("The heating in flat 3B has been broken since Monday.",
     "La calefacción del 3.º B lleva rota desde el lunes.",
     "Die Heizung in Wohnung 3B ist seit Montag kaputt."),
    ("We're meeting at the station at half past seven, don't be late.",
     "Quedamos en la estación a las siete y media, no llegues tarde.",
     "Wir treffen uns um halb acht am Bahnhof, komm nicht zu spät."),
]

# Each bad line and the fault the checker must name for it.
BAD = [
    ("Only two sides here.\tSolo dos lados aquí.", "not three sides"),
    ("I left my umbrella on the bus.\t\tIch habe meinen Schirm im Bus liegen lassen.",
     "empty es side"),
    ("My brother is coming to visit next week.\tMy brother is coming to visit next week.\t"
     "Mein Bruder kommt nächste Woche zu Besuch.", "es side does not read as es"),
    ("Der Zug hat heute wieder zwanzig Minuten Verspätung.\tEl tren vuelve a llevar veinte "
     "minutos de retraso hoy.\tDer Zug hat heute wieder zwanzig Minuten Verspätung.",
     "en side does not read as en"),
    # One word away from a good line, on its English side.
    ("Could you pick up some milk on your way home tonight?\t¿Te importa traer leche al "
     "volver?\tBringst du bitte Milch mit, wenn du heimkommst?", "within one word of"),
    # One word away from a line of the older phrasebook sets.
    ("I'd go if I had money.\tIría si tuviera dinero.\tIch würde gehen, wenn ich Geld hätte.",
     "within one word of bench/quality/everyday/"),
    ("Thanks for the lovely dinner yesterday.\tMuchas gracias por la cena tan rica de ayer, "
     "de verdad que lo pasamos muy bien con vosotros y con los niños en el jardín.\t"
     "Danke für das schöne Abendessen gestern.", "out of proportion"),
    ("See you soon, take care and the rest.\tHasta pronto, cuídate mucho.\t"
     "Bis bald, pass auf dich auf.\tes-MX", "optional note"),
    ("The hotel was quiet and the staff were friendly.\tEl hotel era tranquilo y el "
     "personal muy amable.\tДас Хотел war ruhig und das Personal freundlich.",
     "letters of another script"),
    ("We'll sort out the bill tomorrow at the office.\tMañana arreglamos la factura en la "
     "oficina.\tWir regeln die Rechnung morgen im Büro, grüß dich.\tde-CH", "holds ß"),
    (" The lift is out of order again today.\tEl ascensor vuelve a estar averiado hoy.\t"
     "Der Aufzug ist heute schon wieder kaputt.", "white space at an end"),
]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class CheckTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.corpus = os.path.join(self.tmp.name, "corpus")
        self.good = os.path.join(self.corpus, "batches", "messages", "en-001.tsv")
        write(self.good, "# writer=W1 reader=W2\n" +
              "".join("\t".join(line) + "\n" for line in GOOD))
        write(os.path.join(self.corpus, "splits.tsv"), "# comment\nmessages/en-001\ttest\n")

    def tearDown(self):
        self.tmp.cleanup()

    def run_check(self, *args):
        return subprocess.run([sys.executable, CHECK, "--corpus", self.corpus] + list(args),
                              capture_output=True, text=True)

    def test_clean_corpus_passes_and_writes_its_splits(self):
        out = os.path.join(self.tmp.name, "splits")
        result = self.run_check("--splits", out)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("batches 1, read by a second writer 1; lines kept 3, faults 0",
                      result.stdout)
        for lang, column in (("en", 0), ("es", 1), ("de", 2)):
            with open(os.path.join(out, "test.%s" % lang), encoding="utf-8") as f:
                self.assertEqual(f.read(), "".join(line[column] + "\n" for line in GOOD))
            with open(os.path.join(out, "train.%s" % lang), encoding="utf-8") as f:
                self.assertEqual(f.read(), "")
        with open(os.path.join(out, "test.tsv"), encoding="utf-8") as f:
            self.assertEqual(f.readline(), "messages/en-001\tmessages\ten\t2\t\n")

    def test_every_bad_line_is_named_and_left_out(self):
        bad = os.path.join(self.corpus, "batches", "reviews", "de-001.tsv")
        write(bad, "# writer=W3 reader=\n" + "".join(line + "\n" for line, _ in BAD))
        out = os.path.join(self.tmp.name, "splits")
        result = self.run_check("--splits", out)
        self.assertEqual(result.returncode, 1)
        faults = result.stdout.split("lines by register:")[0].splitlines()
        for number, (_, fault) in enumerate(BAD, start=2):
            named = [f for f in faults if ("reviews/de-001.tsv:%d:" % number) in f]
            self.assertTrue(named and fault in named[0], (number, fault, faults))
        self.assertIn("lines kept 3", result.stdout)
        with open(os.path.join(out, "train.en"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "")

        # A writer checking one batch hears of its faults only.
        result = self.run_check(self.good)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_batch_without_its_header_or_a_split_without_its_batch_fails(self):
        write(os.path.join(self.corpus, "batches", "news", "es-001.tsv"),
              "\t".join(GOOD[0]) + "\n")
        write(os.path.join(self.corpus, "batches", "weather", "es-001.tsv"), "# writer=W1 reader=\n")
        write(os.path.join(self.corpus, "splits.tsv"), "news/es-009\tdev\n")
        result = self.run_check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("news/es-001.tsv:1: the first line is not", result.stdout)
        self.assertIn("weather/es-001.tsv: not a batch", result.stdout)
        self.assertIn("names news/es-009, which is no batch yet", result.stdout)


if __name__ == "__main__":
    unittest.main()
