#!/usr/bin/python3
"""The evaluation-set and language-model scripts on fixtures small enough to check by hand.

The modules' reader is stood in for by a fake diatheke on PATH that prints the two
modules' markup as the real one lays it out."""
import math
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# Headings before a verse's key are repeated by the reader over later verses; a verse may
# run over several lines; adjacent word tags may lack a space.
ENGLISH = textwrap.dedent("""\
    Genesis 1:1: <w savlm="strong:H0430">In</w> the beginning, <w>God</w><w>created</w> the heavens.
    Genesis 1:2: The earth was formless.
    <div eID="x" type="x-p"/>Darkness was on the deep.
    Genesis 1:3: God said, \u201cLet there be light,\u201d and there was light.
    <title canonical="true" type="psalm">A Psalm by David.</title> <lg sID="a"/>Psalms 3:1: Yahweh, how my adversaries have increased!
    <title canonical="true" type="psalm">A Psalm by David.</title> Psalms 3:2: Many are those who rise up against me.
    Tobit 1:1: Only in the English module.
    (engWEB2015eb)
    """)
SPANISH = textwrap.dedent("""\
    Genesis 1:1: <w savlm="strong:H7225">EN el principio</w> crió Dios los cielos.
    Genesis 1:2: Y la tierra estaba desordenada, y las tinieblas <transChange type="added">estaban</transChange> sobre el abismo.
    Genesis 1:3: Y dijo Dios: Sea la luz: y fué la luz.
    Psalms 3:1: <w>Salmo</w> de David, cuando huía. \u00a1OH Jehová, cuánto se han multiplicado mis enemigos!
    Psalms 3:2: Muchos dicen de mi vida: No hay para él salud en Dios.
    Psalms 4:1: Al Músico principal: Salmo de David. Y RESPÓNDEME cuando clamo.
    (spaRV1909eb)
    """)


class ScriptsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def read(self, *names):
        with open(os.path.join(self.dir, *names), encoding="utf-8") as f:
            return f.read().split("\n")[:-1]

    def test_eval_set(self):
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        self.write("en.txt", ENGLISH)
        self.write("es.txt", SPANISH)
        fake = os.path.join(bin_dir, "diatheke")
        with open(fake, "w") as f:
            f.write(f"#!/bin/sh\n[ \"$2\" = engWEB2015eb ] && exec cat {self.dir}/en.txt\n"
                    f"exec cat {self.dir}/es.txt\n")
        os.chmod(fake, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        out = os.path.join(self.dir, "eval")
        subprocess.run([sys.executable, os.path.join(HERE, "make_eval_set.py"), out, "--every",
                        "2"], check=True, env=env, capture_output=True)
        # Five verses in both modules: 0, 2, 4 are test verses, 1, 3 development verses.
        self.assertEqual(self.read("eval", "test.ref"),
                         ["Genesis 1:1", "Genesis 1:3", "Psalms 3:2"])
        self.assertEqual(self.read("eval", "dev.ref"), ["Genesis 1:2", "Psalms 3:1"])
        self.assertEqual(self.read("eval", "train.en"), [])
        subprocess.run([sys.executable, os.path.join(HERE, "make_eval_set.py"), out, "--every",
                        "3"], check=True, env=env, capture_output=True)
        # 0, 3 test, 1, 4 development, 2 training.
        self.assertEqual(self.read("eval", "test.en"), [
            "In the beginning, God created the heavens.",
            "Yahweh, how my adversaries have increased!",
        ])
        # The psalm's inline title is cut off, its opening word in capitals set in case.
        self.assertEqual(self.read("eval", "test.es"), [
            "En el principio crió Dios los cielos.",
            "\u00a1Oh Jehová, cuánto se han multiplicado mis enemigos!",
        ])
        self.assertEqual(self.read("eval", "dev.en"), [
            "The earth was formless. Darkness was on the deep.",
            "Many are those who rise up against me.",
        ])
        self.assertEqual(self.read("eval", "dev.es"), [
            "Y la tierra estaba desordenada, y las tinieblas estaban sobre el abismo.",
            "Muchos dicen de mi vida: No hay para él salud en Dios.",
        ])
        self.assertEqual(self.read("eval", "train.en"),
                         ["God said, \u201cLet there be light,\u201d and there was light."])
        self.assertEqual(self.read("eval", "train.es"), ["Y dijo Dios: Sea la luz: y fué la luz."])

    def test_eval_set_without_the_reader(self):
        env = dict(os.environ, PATH=self.dir)
        result = subprocess.run([sys.executable, os.path.join(HERE, "make_eval_set.py"),
                                 os.path.join(self.dir, "eval")], env=env, capture_output=True,
                                text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("diatheke", result.stderr)

    def test_ngram_scores(self):
        text = self.write("text", "a b\na b\nb\n")
        out = os.path.join(self.dir, "ngrams")
        subprocess.run([sys.executable, os.path.join(HERE, "ngram_scores.py"), text, out,
                        "--order", "2", "--min-count", "2"], check=True, capture_output=True)
        scores = {}
        for line in self.read("ngrams"):
            score, gram = line.split("\t")
            scores[gram] = float(score)
        # Unigrams a 2, b 3, </s> 3 of 8, three types, vocabulary 3 and the unknown word.
        p_a = (2 - 0.75 + 0.75 * 3 / 4) / 8
        p_b = (3 - 0.75 + 0.75 * 3 / 4) / 8
        # "<s> a" twice and "<s> b" once after "<s>" (3, two types).
        p_sa = (2 - 0.75 + 0.75 * 2 * p_a) / 3
        self.assertAlmostEqual(scores["a"], -math.log(p_a), places=3)
        self.assertAlmostEqual(scores["b"], -math.log(p_b), places=3)
        self.assertAlmostEqual(scores["<s> a"], -math.log(p_sa), places=3)
        # "<s> b" and "a </s>"... are seen once: below the minimum for the top order.
        self.assertNotIn("<s> b", scores)
        self.assertIn("a b", scores)
        self.assertNotIn("<s>", scores)
        for gram in scores:
            words = gram.split(" ")
            for k in range(1, len(words)):
                self.assertIn(" ".join(words[k:]), scores, gram)


if __name__ == "__main__":
    unittest.main()
