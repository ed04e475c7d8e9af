#!/usr/bin/python3
"""The package builder's options that give the X-Y package its trained models.

    neural_routes.py MODELS X Y

MODELS is tools/nmt_training/models: a folder per direction ("en_es") as export.py wrote
it, and dev_chrf.tsv, lines "direction<TAB>model<TAB>phrase-based" (the dev chrF of the
direction's committed model through the engine and of its phrase-based road; '#' starts a
comment line). A direction of the package is carried by its model only where the model
scores higher: its option ("--neural-model DIR" for X => Y, "--backward-neural-model DIR"
for Y => X) is printed one word a line, and standard error says for each direction of the
table whether it is carried.
"""
import os
import sys


def routes(models, x, y):
    """The options, and a line for each direction of the package that the table names."""
    options, notes = [], []
    with open(os.path.join(models, "dev_chrf.tsv"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            try:
                direction, model, phrase_based = fields[0], float(fields[1]), float(fields[2])
            except (IndexError, ValueError):
                raise ValueError(f"dev_chrf.tsv:{number}: not direction, model, phrase-based")
            option = {f"{x}_{y}": "--neural-model",
                      f"{y}_{x}": "--backward-neural-model"}.get(direction)
            if option is None:
                continue
            shown = direction.replace("_", " => ")
            if model <= phrase_based:
                notes.append(f"{shown}: phrase-based ({model:.1f} for the model against "
                             f"{phrase_based:.1f} on the dev set)")
                continue
            folder = os.path.join(models, direction)
            if not os.path.isfile(os.path.join(folder, "manifest.txt")):
                raise ValueError(f"{folder}: no exported model")
            options += [option, folder]
            notes.append(f"{shown}: the trained model ({model:.1f} against the phrase-based "
                         f"{phrase_based:.1f} on the dev set)")
    return options, notes


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    try:
        options, notes = routes(*sys.argv[1:])
    except (OSError, ValueError) as error:
        sys.exit(f"neural_routes: {error}")
    for note in notes:
        print(f"neural_routes: {note}", file=sys.stderr)
    for word in options:
        print(word)


if __name__ == "__main__":
    main()
