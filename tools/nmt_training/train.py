#!/usr/bin/python3
"""Trains the translation model on a parallel corpus, resumably.

    train.py --train-src train.en --train-tgt train.es --dev-src dev.en --dev-tgt dev.es \
             --out DIR [--threads 3] [--wall-budget SECONDS] [--until HH:MM] ...

DIR receives spm.model (the joint SentencePiece vocabulary, trained on both sides of the
training set unless it is there already), checkpoint.pt (written every --checkpoint-every
steps and when the budget runs out; a new run with the same DIR goes on from it), best.pt
(the checkpoint of the best dev chrF so far), train.log (one line per --log-every steps,
and the dev chrF of greedy decoding every --eval-every steps) and, with --keep-every, the
weights of every so many steps for average.py.
"""
import argparse
import datetime
import math
import os
import random
import sys
import time

import torch

import nmt_model

PAD, UNK, BOS, EOS = 0, 1, 2, 3


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--train-src", required=True)
    p.add_argument("--train-tgt", required=True)
    p.add_argument("--dev-src", required=True)
    p.add_argument("--dev-tgt", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--vocab-size", type=int, default=8000)
    p.add_argument("--d-model", type=int, default=256)
    p.add_argument("--heads", type=int, default=4)
    p.add_argument("--ffn", type=int, default=1024)
    p.add_argument("--encoder-layers", type=int, default=3)
    p.add_argument("--decoder-layers", type=int, default=3)
    p.add_argument("--max-positions", type=int, default=256)
    p.add_argument("--max-len", type=int, default=120, help="longest piece sequence trained")
    p.add_argument("--batch-tokens", type=int, default=4096)
    p.add_argument("--lr", type=float, default=1e-3)
    p.add_argument("--warmup", type=int, default=1000)
    p.add_argument("--dropout", type=float, default=0.1)
    p.add_argument("--label-smoothing", type=float, default=0.1)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", type=int, default=3)
    p.add_argument("--wall-budget", type=float, default=0, help="seconds; 0: no limit")
    p.add_argument("--until", help="UTC HH:MM after which the run checkpoints and stops")
    p.add_argument("--max-steps", type=int, default=0)
    p.add_argument("--checkpoint-every", type=int, default=500)
    p.add_argument("--keep-every", type=int, default=0,
                   help="also keep the weights every N steps as weights.STEP.pt, for average.py")
    p.add_argument("--eval-every", type=int, default=500)
    p.add_argument("--eval-sentences", type=int, default=200)
    p.add_argument("--log-every", type=int, default=50)
    p.add_argument("--train-limit", type=int, default=0, help="use only the first N pairs")
    return p.parse_args()


def read_lines(path, limit=0):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]
    return lines[:limit] if limit else lines


def train_spm(args, prefix):
    import sentencepiece as spm
    joined = prefix + ".corpus.txt"
    with open(joined, "w", encoding="utf-8") as f:
        for path in (args.train_src, args.train_tgt):
            for line in read_lines(path, args.train_limit):
                f.write(line + "\n")
    spm.SentencePieceTrainer.train(
        input=joined, model_prefix=prefix, vocab_size=args.vocab_size, model_type="unigram",
        character_coverage=1.0, pad_id=PAD, unk_id=UNK, bos_id=BOS, eos_id=EOS,
        input_sentence_size=2000000, shuffle_input_sentence=False, num_threads=args.threads,
        minloglevel=2)
    os.remove(joined)


def chrf(hypotheses, references, order=6, beta=2.0):
    """Corpus chrF (character n-grams up to `order`, spaces removed), 0-100."""
    matches = [0] * order
    hyp_total = [0] * order
    ref_total = [0] * order
    for hyp, ref in zip(hypotheses, references):
        h, r = hyp.replace(" ", ""), ref.replace(" ", "")
        for n in range(1, order + 1):
            hc, rc = {}, {}
            for i in range(len(h) - n + 1):
                hc[h[i:i + n]] = hc.get(h[i:i + n], 0) + 1
            for i in range(len(r) - n + 1):
                rc[r[i:i + n]] = rc.get(r[i:i + n], 0) + 1
            matches[n - 1] += sum(min(c, rc.get(g, 0)) for g, c in hc.items())
            hyp_total[n - 1] += sum(hc.values())
            ref_total[n - 1] += sum(rc.values())
    precision = sum(m / t for m, t in zip(matches, hyp_total) if t) / order
    recall = sum(m / t for m, t in zip(matches, ref_total) if t) / order
    if precision + recall == 0:
        return 0.0
    b2 = beta * beta
    return 100.0 * (1 + b2) * precision * recall / (b2 * precision + recall)


def pad_batch(seqs):
    width = max(len(s) for s in seqs)
    ids = torch.full((len(seqs), width), PAD, dtype=torch.long)
    for i, s in enumerate(seqs):
        ids[i, :len(s)] = torch.tensor(s, dtype=torch.long)
    return ids, (ids == PAD).float()


def make_batches(pairs, batch_tokens, rng):
    order = sorted(range(len(pairs)), key=lambda i: (len(pairs[i][0]), rng.random()))
    batches, current, longest = [], [], 0
    for i in order:
        longest_next = max(longest, len(pairs[i][0]), len(pairs[i][1]) + 1)
        if current and longest_next * (len(current) + 1) > batch_tokens:
            batches.append(current)
            current, longest_next = [], max(len(pairs[i][0]), len(pairs[i][1]) + 1)
        current.append(i)
        longest = longest_next
    if current:
        batches.append(current)
    rng.shuffle(batches)
    return batches


def translate(model, sp, sentences, max_positions, batch=32):
    model.eval()
    out = []
    for start in range(0, len(sentences), batch):
        chunk = [sp.encode(s)[:max_positions - 1] + [EOS] for s in sentences[start:start + batch]]
        src, pad = pad_batch(chunk)
        steps = min(max_positions, src.shape[1] * 3 // 2 + 5)
        ids, _ = model.greedy(src, pad, steps)
        for row in ids.tolist():
            if EOS in row:
                row = row[:row.index(EOS)]
            out.append(sp.decode(row))
    model.train()
    return out


def save(path, state):
    tmp = path + ".tmp"
    torch.save(state, tmp)
    os.replace(tmp, path)


def main():
    args = parse_args()
    torch.set_num_threads(args.threads)
    os.makedirs(args.out, exist_ok=True)
    log = open(os.path.join(args.out, "train.log"), "a", buffering=1)

    def say(text):
        stamp = datetime.datetime.utcnow().strftime("%H:%M:%S")
        log.write(f"{stamp} {text}\n")
        print(f"{stamp} {text}", flush=True)

    started = time.time()
    deadline = math.inf
    if args.wall_budget > 0:
        deadline = started + args.wall_budget
    if args.until:
        now = datetime.datetime.utcnow()
        hh, mm = (int(x) for x in args.until.split(":"))
        until = now.replace(hour=hh, minute=mm, second=0, microsecond=0)
        if until <= now:
            until += datetime.timedelta(days=1)
        deadline = min(deadline, started + (until - now).total_seconds())

    import sentencepiece as spm
    prefix = os.path.join(args.out, "spm")
    if not os.path.exists(prefix + ".model"):
        say(f"training the SentencePiece model ({args.vocab_size} pieces)")
        train_spm(args, prefix)
    sp = spm.SentencePieceProcessor(model_file=prefix + ".model")

    src = read_lines(args.train_src, args.train_limit)
    tgt = read_lines(args.train_tgt, args.train_limit)
    pairs = []
    for s, t in zip(sp.encode(src), sp.encode(tgt)):
        if 0 < len(s) < args.max_len and 0 < len(t) < args.max_len:
            pairs.append((s + [EOS], t))
    dev_src = read_lines(args.dev_src)[:args.eval_sentences]
    dev_tgt = read_lines(args.dev_tgt)[:args.eval_sentences]
    say(f"{len(pairs)} training pairs of {len(src)}, {len(dev_src)} dev sentences")

    cfg = {"d_model": args.d_model, "heads": args.heads, "ffn": args.ffn,
           "encoder_layers": args.encoder_layers, "decoder_layers": args.decoder_layers,
           "vocabulary": sp.get_piece_size(), "max_positions": args.max_positions,
           "epsilon": 1e-5, "pad_id": PAD, "unk_id": UNK, "bos_id": BOS, "eos_id": EOS,
           "dropout": args.dropout}
    torch.manual_seed(args.seed)
    model = nmt_model.Transformer(cfg)
    optim = torch.optim.Adam(model.parameters(), lr=args.lr, betas=(0.9, 0.98), eps=1e-9)
    step, epoch, position, best = 0, 0, 0, -1.0
    checkpoint = os.path.join(args.out, "checkpoint.pt")
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint, map_location="cpu")
        model.load_state_dict(state["model"])
        optim.load_state_dict(state["optim"])
        step, epoch, position, best = state["step"], state["epoch"], state["position"], state["best"]
        say(f"resumed at step {step} (epoch {epoch}, batch {position})")
    params = sum(p.numel() for p in model.parameters())
    say(f"{params} parameters; {args.threads} threads; "
        f"budget {'none' if deadline == math.inf else int(deadline - started)} s")

    def state():
        return {"model": model.state_dict(), "optim": optim.state_dict(), "step": step,
                "epoch": epoch, "position": position, "best": best, "config": cfg,
                "args": vars(args)}

    def evaluate():
        nonlocal best
        t0 = time.time()
        score = chrf(translate(model, sp, dev_src, args.max_positions), dev_tgt)
        if score > best:
            best = score
            save(os.path.join(args.out, "best.pt"), state())
        say(f"step {step} dev chrF {score:.2f} (best {best:.2f}) in {time.time() - t0:.0f} s")

    model.train()
    tokens, loss_sum, window = 0, 0.0, time.time()
    stop = False
    while not stop:
        batches = make_batches(pairs, args.batch_tokens, random.Random(args.seed + epoch))
        while position < len(batches):
            if time.time() >= deadline or (args.max_steps and step >= args.max_steps):
                stop = True
                break
            chunk = [pairs[i] for i in batches[position]]
            position += 1
            src_ids, src_pad = pad_batch([p[0] for p in chunk])
            tgt_in, _ = pad_batch([[BOS] + p[1] for p in chunk])
            tgt_out, tgt_pad = pad_batch([p[1] + [EOS] for p in chunk])
            lr = args.lr * min((step + 1) / args.warmup, math.sqrt(args.warmup / (step + 1)))
            for group in optim.param_groups:
                group["lr"] = lr
            lp = model.decode(tgt_in, model.encode(src_ids, src_pad), src_pad)
            keep = 1.0 - tgt_pad
            nll = -lp.gather(-1, tgt_out[..., None]).squeeze(-1)
            smooth = -lp.mean(dim=-1)
            eps = args.label_smoothing
            loss = (((1 - eps) * nll + eps * smooth) * keep).sum() / keep.sum()
            optim.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            optim.step()
            step += 1
            count = int(keep.sum()) + int((1 - src_pad).sum())
            tokens += count
            loss_sum += float((nll * keep).sum() / keep.sum())
            if step % args.log_every == 0:
                now = time.time()
                say(f"step {step} epoch {epoch} lr {lr:.2e} nll {loss_sum / args.log_every:.3f} "
                    f"{tokens / (now - window):.0f} tokens/s elapsed {now - started:.0f} s")
                tokens, loss_sum, window = 0, 0.0, now
            if step % args.checkpoint_every == 0:
                save(checkpoint, state())
            if args.keep_every and step % args.keep_every == 0:
                save(os.path.join(args.out, f"weights.{step}.pt"),
                     {"model": model.state_dict(), "step": step, "config": cfg})
            if step % args.eval_every == 0:
                evaluate()
        else:
            epoch += 1
            position = 0
    save(checkpoint, state())
    evaluate()
    say(f"stopped at step {step} after {time.time() - started:.0f} s")


if __name__ == "__main__":
    sys.exit(main())
