#!/usr/bin/python3
"""Writes DIR/expected.txt for an exported model: the greedy ids and log-probabilities of
the training code for each line of SOURCE, which the graph writer's parity test compares
with the engine's.

    reference.py DIR SOURCE
"""
import argparse
import os

import sentencepiece as spm
import torch

import manifest
import nmt_model


def write_expected(directory, sources):
    """sources: lists of source ids, each ending with the end id."""
    cfg, arrays = manifest.read(directory)
    model = nmt_model.Transformer(dict(cfg, dropout=0.0))
    nmt_model.load_tensors(model, arrays)
    model.eval()
    lines = ["# source ids | greedy ids | log-probability of each greedy id"]
    for s in sources:
        ids, scores = model.greedy(torch.tensor([s]), torch.zeros(1, len(s)), 2 * len(s))
        lines.append(" ".join(map(str, s)) + " | " + " ".join(map(str, ids[0].tolist())) +
                     " | " + " ".join(f"{v:.7f}" for v in scores[0].tolist()))
    with open(os.path.join(directory, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("directory")
    parser.add_argument("source")
    args = parser.parse_args()
    cfg, _ = manifest.read(args.directory)
    sp = spm.SentencePieceProcessor(
        model_file=os.path.join(args.directory, "vocabulary.model"))
    with open(args.source, encoding="utf-8") as f:
        sources = [sp.encode(line.strip()) + [cfg["eos_id"]] for line in f if line.strip()]
    write_expected(args.directory, sources)


if __name__ == "__main__":
    main()
