#!/usr/bin/python3
"""Greedy translations of a file by a checkpoint, and their chrF against references.

    evaluate.py CHECKPOINT SPM_MODEL SOURCE REFERENCE [--out FILE] [--threads N]
"""
import argparse

import sentencepiece as spm
import torch

import nmt_model
import train


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("checkpoint")
    parser.add_argument("spm_model")
    parser.add_argument("source")
    parser.add_argument("reference")
    parser.add_argument("--out")
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    state = torch.load(args.checkpoint, map_location="cpu")
    cfg = dict(state["config"], dropout=0.0)
    model = nmt_model.Transformer(cfg)
    model.load_state_dict(state["model"])
    sp = spm.SentencePieceProcessor(model_file=args.spm_model)
    sources = train.read_lines(args.source)
    references = train.read_lines(args.reference)
    hypotheses = train.translate(model, sp, sources, cfg["max_positions"])
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write("\n".join(hypotheses) + "\n")
    print(f"chrF {train.chrf(hypotheses, references):.2f} on {len(sources)} sentences "
          f"(step {state['step']})")


if __name__ == "__main__":
    main()
