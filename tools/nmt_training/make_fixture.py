#!/usr/bin/python3
"""Writes the tiny parity fixture of the graph writer's tests.

    make_fixture.py OUT_DIR [--seed 1]

Trains a model of d 16, 2 heads, one encoder and one decoder layer and 50 ids for a few
seconds on a toy task (each source id mapped to another, in reverse order), exports it as
float16 arrays with its manifest, and writes OUT_DIR/expected.txt: for each test sentence
the source ids, the greedy ids (up to and with the end id) and the log-probability of each
greedy id, computed in float32 from the float16 weights the fixture holds. Its
vocabulary.model is a word vocabulary of "w4" ... "w49" with the model's special ids, so
that a package can carry the fixture (which word gets which id is of no consequence).
"""
import argparse
import io
import os
import random

import sentencepiece as spm

import torch

import manifest
import nmt_model
import reference

CONFIG = {"d_model": 16, "heads": 2, "ffn": 32, "encoder_layers": 1, "decoder_layers": 1,
          "vocabulary": 50, "max_positions": 64, "epsilon": 1e-5, "pad_id": 0, "unk_id": 1,
          "bos_id": 2, "eos_id": 3, "dropout": 0.0}
SENTENCES = [[5, 17, 3], [9, 22, 41, 3], [30, 7, 13, 44, 6, 3], [12, 12, 25, 3],
             [48, 4, 33, 19, 27, 10, 3], [40, 3]]


def target(source):
    return [(w * 7 + 3) % 46 + 4 for w in reversed(source)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out_dir")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--steps", type=int, default=1500)
    args = parser.parse_args()
    torch.manual_seed(args.seed)
    rng = random.Random(args.seed)
    torch.set_num_threads(1)
    model = nmt_model.Transformer(CONFIG)
    optim = torch.optim.Adam(model.parameters(), lr=3e-3)
    model.train()
    for _ in range(args.steps):
        words = [[rng.randrange(4, 50) for _ in range(rng.randrange(1, 8))] for _ in range(32)]
        width = max(len(w) for w in words) + 1
        src = torch.zeros(len(words), width, dtype=torch.long)
        tgt_in = torch.zeros(len(words), width, dtype=torch.long)
        tgt_out = torch.zeros(len(words), width, dtype=torch.long)
        for i, w in enumerate(words):
            t = target(w)
            src[i, :len(w) + 1] = torch.tensor(w + [3])
            tgt_in[i, :len(t) + 1] = torch.tensor([2] + t)
            tgt_out[i, :len(t) + 1] = torch.tensor(t + [3])
        pad = (src == 0).float()
        lp = model.decode(tgt_in, model.encode(src, pad), pad)
        keep = (tgt_out != 0).float()
        loss = (-lp.gather(-1, tgt_out[..., None]).squeeze(-1) * keep).sum() / keep.sum()
        optim.zero_grad()
        loss.backward()
        optim.step()
    print(f"final loss {float(loss):.4f}")
    manifest.write(args.out_dir, CONFIG, nmt_model.tensors(model), "float16")
    words = [" ".join(f"w{rng.randrange(4, 50)}" for _ in range(6)) for _ in range(400)]
    words += [f"w{i}" for i in range(4, 50)]
    vocabulary = io.BytesIO()
    spm.SentencePieceTrainer.train(
        sentence_iterator=iter(words), model_writer=vocabulary, vocab_size=50,
        model_type="word", pad_id=0, unk_id=1, bos_id=2, eos_id=3,
        normalization_rule_name="identity", minloglevel=2)
    with open(os.path.join(args.out_dir, "vocabulary.model"), "wb") as f:
        f.write(vocabulary.getvalue())
    # The reference runs on exactly the weights the fixture holds.
    reference.write_expected(args.out_dir, SENTENCES)


if __name__ == "__main__":
    main()
