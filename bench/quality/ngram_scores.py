#!/usr/bin/python3
"""Scores the n-grams of a tokenised text for the package's target language model.

    ngram_scores.py TEXT OUT [--order N] [--min-count N]

TEXT holds one sentence a line, words separated by spaces. Writes OUT, one n-gram a line:

    score<TAB>w1 w2 ... wn

for every n-gram of orders 1..N (default 3) seen in TEXT (those of the highest order only
when seen at least --min-count times, default 2), with "<s>" and "</s>" around each
sentence. The score is -ln P(wn | w1 .. wn-1) under interpolated absolute discounting
(discount 0.75) down to a uniform distribution over the vocabulary and an unknown word.
Every listed n-gram's suffixes are listed too, as the decoder's look-up needs them.
"""
import argparse
import math
import sys
from collections import defaultdict

DISCOUNT = 0.75


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("text")
    parser.add_argument("out")
    parser.add_argument("--order", type=int, default=3)
    parser.add_argument("--min-count", type=int, default=2)
    args = parser.parse_args()
    if args.order < 1:
        sys.exit("ngram_scores: --order must be at least 1")
    counts = [defaultdict(int) for _ in range(args.order + 1)]
    with open(args.text, encoding="utf-8") as f:
        for line in f:
            words = ["<s>"] + line.split() + ["</s>"]
            for n in range(1, args.order + 1):
                for i in range(len(words) - n + 1):
                    gram = tuple(words[i:i + n])
                    if gram == ("<s>",):
                        continue
                    counts[n][gram] += 1
    # Per history: the total count and the number of distinct continuations.
    history_total = [defaultdict(int) for _ in range(args.order + 1)]
    history_types = [defaultdict(int) for _ in range(args.order + 1)]
    for n in range(1, args.order + 1):
        for gram, c in counts[n].items():
            history_total[n][gram[:-1]] += c
            history_types[n][gram[:-1]] += 1
    vocabulary = len(counts[1]) + 1
    memo = {}

    def prob(gram):
        if gram in memo:
            return memo[gram]
        n = len(gram)
        lower = prob(gram[1:]) if n > 1 else 1.0 / vocabulary
        history = gram[:-1]
        total = history_total[n].get(history, 0)
        if total == 0:
            p = lower
        else:
            c = counts[n].get(gram, 0)
            p = (max(c - DISCOUNT, 0) + DISCOUNT * history_types[n][history] * lower) / total
        memo[gram] = p
        return p

    kept = set()
    for n in range(1, args.order + 1):
        for gram, c in counts[n].items():
            if n == args.order and n > 1 and c < args.min_count:
                continue
            for k in range(len(gram)):
                kept.add(gram[k:])
    with open(args.out, "w", encoding="utf-8") as out:
        for gram in sorted(kept, key=lambda g: (len(g), g)):
            out.write(f"{-math.log(prob(gram)):.4f}\t{' '.join(gram)}\n")
    print(f"ngram_scores: {len(kept)} n-grams of orders 1..{args.order}, "
          f"{vocabulary - 1} words", file=sys.stderr)


if __name__ == "__main__":
    main()
