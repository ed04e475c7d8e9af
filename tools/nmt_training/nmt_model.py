"""The translation model: a pre-norm encoder-decoder transformer with one embedding table
shared by both languages and the output projection.

The graph writer (tools/nmt_graph_writer) rebuilds exactly this computation from the
exported arrays, so any change here must be made there too: sinusoidal positions added to
the embeddings scaled by sqrt(d), attention without biases, masks added as -1e9, a ReLU
feed-forward block without biases, a layer norm before every block and after the last.
"""
import math

import torch
import torch.nn as nn
import torch.nn.functional as F

MASK = -1e9


def positions(count, width):
    """Sinusoidal position table [count, width]: sin on even columns, cos on odd ones."""
    pos = torch.arange(count, dtype=torch.float64)[:, None]
    rate = torch.pow(10000.0, -torch.arange(0, width, 2, dtype=torch.float64) / width)
    table = torch.zeros(count, width, dtype=torch.float64)
    table[:, 0::2] = torch.sin(pos * rate)
    table[:, 1::2] = torch.cos(pos * rate)
    return table.float()


class Attention(nn.Module):
    def __init__(self, width, heads):
        super().__init__()
        self.heads = heads
        self.q = nn.Linear(width, width, bias=False)
        self.k = nn.Linear(width, width, bias=False)
        self.v = nn.Linear(width, width, bias=False)
        self.o = nn.Linear(width, width, bias=False)

    def forward(self, x, memory, bias, dropout):
        b, t, d = x.shape
        s = memory.shape[1]
        h = self.heads
        dh = d // h
        q = self.q(x).view(b, t, h, dh).transpose(1, 2)
        k = self.k(memory).view(b, s, h, dh).transpose(1, 2)
        v = self.v(memory).view(b, s, h, dh).transpose(1, 2)
        scores = torch.matmul(q, k.transpose(-1, -2)) * (1.0 / math.sqrt(dh)) + bias
        p = F.dropout(torch.softmax(scores, dim=-1), dropout, self.training)
        return self.o(torch.matmul(p, v).transpose(1, 2).reshape(b, t, d))


class FeedForward(nn.Module):
    def __init__(self, width, ffn):
        super().__init__()
        self.w1 = nn.Linear(width, ffn, bias=False)
        self.w2 = nn.Linear(ffn, width, bias=False)

    def forward(self, x, dropout):
        return self.w2(F.dropout(F.relu(self.w1(x)), dropout, self.training))


class EncoderLayer(nn.Module):
    def __init__(self, cfg):
        super().__init__()
        d, eps = cfg["d_model"], cfg["epsilon"]
        self.ln1 = nn.LayerNorm(d, eps=eps)
        self.attn = Attention(d, cfg["heads"])
        self.ln2 = nn.LayerNorm(d, eps=eps)
        self.ffn = FeedForward(d, cfg["ffn"])

    def forward(self, x, bias, dropout):
        y = self.ln1(x)
        x = x + F.dropout(self.attn(y, y, bias, dropout), dropout, self.training)
        return x + F.dropout(self.ffn(self.ln2(x), dropout), dropout, self.training)


class DecoderLayer(nn.Module):
    def __init__(self, cfg):
        super().__init__()
        d, eps = cfg["d_model"], cfg["epsilon"]
        self.ln1 = nn.LayerNorm(d, eps=eps)
        self.self_attn = Attention(d, cfg["heads"])
        self.ln2 = nn.LayerNorm(d, eps=eps)
        self.cross = Attention(d, cfg["heads"])
        self.ln3 = nn.LayerNorm(d, eps=eps)
        self.ffn = FeedForward(d, cfg["ffn"])

    def forward(self, x, memory, self_bias, cross_bias, dropout):
        y = self.ln1(x)
        x = x + F.dropout(self.self_attn(y, y, self_bias, dropout), dropout, self.training)
        x = x + F.dropout(self.cross(self.ln2(x), memory, cross_bias, dropout), dropout,
                          self.training)
        return x + F.dropout(self.ffn(self.ln3(x), dropout), dropout, self.training)


class Transformer(nn.Module):
    def __init__(self, cfg):
        super().__init__()
        self.cfg = dict(cfg)
        d = cfg["d_model"]
        self.embedding = nn.Embedding(cfg["vocabulary"], d)
        nn.init.normal_(self.embedding.weight, std=d ** -0.5)
        self.encoder = nn.ModuleList(EncoderLayer(cfg) for _ in range(cfg["encoder_layers"]))
        self.decoder = nn.ModuleList(DecoderLayer(cfg) for _ in range(cfg["decoder_layers"]))
        self.enc_ln = nn.LayerNorm(d, eps=cfg["epsilon"])
        self.dec_ln = nn.LayerNorm(d, eps=cfg["epsilon"])
        self.register_buffer("pe", positions(cfg["max_positions"], d), persistent=False)
        self.dropout = cfg.get("dropout", 0.0)

    def embed(self, ids, offset=0):
        d = self.cfg["d_model"]
        x = self.embedding(ids) * math.sqrt(d)
        x = x + self.pe[offset:offset + ids.shape[1]]
        return F.dropout(x, self.dropout, self.training)

    def encode(self, src, src_pad):
        """src [b, l] ids, src_pad [b, l] 1.0 at padding. Gives the memory [b, l, d]."""
        bias = (src_pad * MASK)[:, None, None, :]
        x = self.embed(src)
        for layer in self.encoder:
            x = layer(x, bias, self.dropout)
        return self.enc_ln(x)

    def decode(self, tgt_in, memory, src_pad):
        """Log-probabilities [b, t, V] of every next id given tgt_in [b, t]."""
        t = tgt_in.shape[1]
        causal = torch.triu(torch.full((t, t), MASK), diagonal=1)[None, None]
        cross = (src_pad * MASK)[:, None, None, :]
        x = self.embed(tgt_in)
        for layer in self.decoder:
            x = layer(x, memory, causal, cross, self.dropout)
        logits = torch.matmul(self.dec_ln(x), self.embedding.weight.t())
        return torch.log_softmax(logits, dim=-1)

    @torch.no_grad()
    def greedy(self, src, src_pad, max_steps):
        """Greedy ids [b, <= max_steps] (eos included, then eos) and each step's chosen
        log-probability."""
        bos, eos = self.cfg["bos_id"], self.cfg["eos_id"]
        memory = self.encode(src, src_pad)
        b = src.shape[0]
        ys = torch.full((b, 1), bos, dtype=torch.long)
        done = torch.zeros(b, dtype=torch.bool)
        scores = []
        for _ in range(max_steps):
            lp = self.decode(ys, memory, src_pad)[:, -1]
            best, ids = lp.max(dim=-1)
            ids = torch.where(done, torch.full_like(ids, eos), ids)
            scores.append(torch.where(done, torch.zeros_like(best), best))
            ys = torch.cat([ys, ids[:, None]], dim=1)
            done |= ids == eos
            if bool(done.all()):
                break
        return ys[:, 1:], torch.stack(scores, dim=1)


def tensors(model):
    """The model's arrays by the names the manifest gives them, as float32 numpy arrays."""
    out = {"embedding": model.embedding.weight}

    def attention(prefix, a):
        for n in ("q", "k", "v", "o"):
            out[f"{prefix}.{n}"] = getattr(a, n).weight

    def norm(prefix, ln):
        out[f"{prefix}.gamma"] = ln.weight
        out[f"{prefix}.beta"] = ln.bias

    for i, layer in enumerate(model.encoder):
        p = f"encoder.{i}"
        norm(f"{p}.ln1", layer.ln1)
        attention(f"{p}.self", layer.attn)
        norm(f"{p}.ln2", layer.ln2)
        out[f"{p}.ffn.w1"] = layer.ffn.w1.weight
        out[f"{p}.ffn.w2"] = layer.ffn.w2.weight
    norm("encoder.ln", model.enc_ln)
    for i, layer in enumerate(model.decoder):
        p = f"decoder.{i}"
        norm(f"{p}.ln1", layer.ln1)
        attention(f"{p}.self", layer.self_attn)
        norm(f"{p}.ln2", layer.ln2)
        attention(f"{p}.cross", layer.cross)
        norm(f"{p}.ln3", layer.ln3)
        out[f"{p}.ffn.w1"] = layer.ffn.w1.weight
        out[f"{p}.ffn.w2"] = layer.ffn.w2.weight
    norm("decoder.ln", model.dec_ln)
    return {k: v.detach().float().cpu().numpy() for k, v in out.items()}


def load_tensors(model, arrays):
    """Sets the model's weights from `arrays` (as `tensors` names them)."""
    named = {}
    ref = tensors(model)
    with torch.no_grad():
        params = dict(model.named_parameters())
        mapping = {"embedding": "embedding.weight"}
        for name in ref:
            if name == "embedding":
                continue
            parts = name.split(".")
            if parts[0] in ("encoder", "decoder") and parts[1] == "ln":
                mod = "enc_ln" if parts[0] == "encoder" else "dec_ln"
                mapping[name] = f"{mod}.{'weight' if parts[2] == 'gamma' else 'bias'}"
                continue
            side, i, block = parts[0], parts[1], parts[2]
            if block.startswith("ln"):
                mapping[name] = f"{side}.{i}.{block}.{'weight' if parts[3] == 'gamma' else 'bias'}"
            elif block == "ffn":
                mapping[name] = f"{side}.{i}.ffn.{parts[3]}.weight"
            else:
                module = {"self": "attn" if side == "encoder" else "self_attn",
                          "cross": "cross"}[block]
                mapping[name] = f"{side}.{i}.{module}.{parts[3]}.weight"
        for name, param_name in mapping.items():
            params[param_name].copy_(torch.from_numpy(arrays[name]).float())
            named[name] = param_name
    return named
