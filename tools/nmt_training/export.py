#!/usr/bin/python3
"""Exports a training checkpoint as the arrays and manifest the graph writer reads.

    export.py CHECKPOINT OUT_DIR [--dtype float16|float32] [--spm MODEL]
"""
import argparse

import torch

import manifest
import nmt_model


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("checkpoint")
    parser.add_argument("out_dir")
    parser.add_argument("--dtype", default="float16", choices=sorted(manifest.TYPES))
    parser.add_argument("--spm", help="the SentencePiece model to copy beside the arrays")
    args = parser.parse_args()
    state = torch.load(args.checkpoint, map_location="cpu")
    model = nmt_model.Transformer(state["config"])
    model.load_state_dict(state["model"])
    manifest.write(args.out_dir, state["config"], nmt_model.tensors(model), args.dtype, args.spm)


if __name__ == "__main__":
    main()
