#!/usr/bin/python3
"""Averages the weights of checkpoints of one run into a checkpoint that export.py,
evaluate.py and engine_eval.sh take: the mean of each parameter, the configuration and
step of the last checkpoint named (no optimiser state: it does not resume).

    average.py OUT CHECKPOINT...
"""
import argparse

import torch


def average(paths):
    states = [torch.load(p, map_location="cpu") for p in paths]
    first = states[0]
    for path, state in zip(paths, states):
        if state["config"] != first["config"] or state["model"].keys() != first["model"].keys():
            raise ValueError(f"{path}: not a checkpoint of the same model as {paths[0]}")
    model = {name: sum(s["model"][name].double() for s in states).div(len(states))
             .to(tensor.dtype) for name, tensor in first["model"].items()}
    return {"model": model, "step": states[-1]["step"], "config": states[-1]["config"],
            "averaged": [s["step"] for s in states]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("checkpoints", nargs="+")
    args = parser.parse_args()
    try:
        state = average(args.checkpoints)
    except ValueError as error:
        raise SystemExit(f"average: {error}")
    torch.save(state, args.out)
    print(f"average of steps {', '.join(map(str, state['averaged']))}")


if __name__ == "__main__":
    main()
