"""The exported model: one raw little-endian array a file and a text manifest.

    DIR/manifest.txt      "key value" lines, then one "tensor NAME TYPE D0,D1,... FILE" line
                          per array (TYPE float32 or float16; rows first)
    DIR/<name>.bin        the array's elements
    DIR/vocabulary.model (when given) the joint vocabulary
"""
import os
import shutil

import numpy as np

MAGIC = "lexora-nmt-manifest 1"
KEYS = ("d_model", "heads", "ffn", "encoder_layers", "decoder_layers", "vocabulary",
        "max_positions", "epsilon", "pad_id", "unk_id", "bos_id", "eos_id")
TYPES = {"float32": "<f4", "float16": "<f2"}


def write(directory, cfg, arrays, dtype="float32", spm_model=None):
    if dtype not in TYPES:
        raise ValueError(f"unknown array type {dtype}")
    os.makedirs(directory, exist_ok=True)
    lines = [MAGIC]
    for key in KEYS:
        lines.append(f"{key} {cfg[key]}")
    for name in sorted(arrays):
        array = np.ascontiguousarray(arrays[name].astype(TYPES[dtype]))
        file_name = f"{name}.bin"
        array.tofile(os.path.join(directory, file_name))
        shape = ",".join(str(d) for d in array.shape)
        lines.append(f"tensor {name} {dtype} {shape} {file_name}")
    with open(os.path.join(directory, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    if spm_model:
        shutil.copyfile(spm_model, os.path.join(directory, "vocabulary.model"))


def read(directory):
    """(cfg, {name: float32 array}) of an exported model."""
    with open(os.path.join(directory, "manifest.txt")) as f:
        lines = f.read().splitlines()
    if not lines or lines[0] != MAGIC:
        raise ValueError(f"{directory}: not a model manifest")
    cfg, arrays = {}, {}
    for line in lines[1:]:
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "tensor":
            _, name, dtype, shape, file_name = parts
            dims = tuple(int(d) for d in shape.split(","))
            data = np.fromfile(os.path.join(directory, file_name), dtype=TYPES[dtype])
            arrays[name] = data.reshape(dims).astype(np.float32)
        else:
            value = parts[1]
            cfg[parts[0]] = float(value) if parts[0] == "epsilon" else int(value)
    return cfg, arrays
