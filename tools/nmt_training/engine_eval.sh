#!/usr/bin/env bash
# Scores trained models through the engine beside the phrase-based road: each model (a
# training checkpoint, exported first, or a folder export.py wrote) goes into a side
# package of its languages (English-Spanish, German-English) in int8 and in float32, and
# bench/quality's benchmark translates the development sets (the catalogues, everyday
# sentences and corpus lines the package's weights were tuned on, apart and as one
# "tuning" set, and the Bible's dev verses) and the test sets (catalogues, verses, everyday
# sentences, the corpus's test and held-out splits) with it and with the package build's
# phrase-based road, one scorer for all (chrF, BLEU, sentences per CPU second).
#
#   tools/nmt_training/engine_eval.sh OUT [en_es=MODEL] [es_en=MODEL] [de_en=MODEL] [en_de=MODEL]
#
# MODEL: a checkpoint (its folder's spm.model is its vocabulary) or an exported folder.
# BUILD_DIR (default build) holds the package builder and the benchmark; PACKAGES (default
# BUILD_DIR/packages/latest) the folder scripts/build_packages.sh printed; WEIGHTS (default
# "int8 float32") and SPLITS (default "dev test") narrow the runs; SEARCH (default the
# package builder's: beam=4,length_penalty=2,termination_margin=6) sets the models' beam search, so that the
# length penalty can be chosen on the dev sets:
#   for a in 0 1 2 3; do SEARCH=length_penalty=$a WEIGHTS=int8 SPLITS=dev \
#     tools/nmt_training/engine_eval.sh build/nmt/lp_$a es_en=MODEL; done OUT gets the
# exports, the side packages, each run's output (.txt) and log (.log), and summary.md, the
# table of every run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
packages=$(cd "${PACKAGES:-$build/packages/latest}" && pwd)
usage() { echo "usage: $0 OUT [en_es=MODEL] [es_en=MODEL] [de_en=MODEL] [en_de=MODEL]" >&2; exit 2; }
[ $# -ge 2 ] || usage
mkdir -p "$1"
out=$(cd "$1" && pwd)
shift
search=()
[ -z "${SEARCH:-}" ] || search=(--neural-search "$SEARCH")
# Each package's models, as its builder's options: the package's first language is the
# forward direction's source.
es_options=() de_options=()
directions=()
for arg in "$@"; do
  dir=${arg%%=*} model=${arg#*=}
  case $dir in
    en_es) option=--neural-model package=es ;;
    es_en) option=--backward-neural-model package=es ;;
    de_en) option=--neural-model package=de ;;
    en_de) option=--backward-neural-model package=de ;;
    *) usage ;;
  esac
  if [ -f "$model" ]; then
    echo "engine_eval: exporting $model" >&2
    /usr/bin/python3 "$here/export.py" "$model" "$out/$dir" --spm "$(dirname "$model")/spm.model"
    model=$out/$dir
  fi
  model=$(cd "$model" && pwd)
  if [ "$package" = es ]; then es_options+=("$option" "$model"); else de_options+=("$option" "$model"); fi
  directions+=("${dir%_*}=>${dir#*_}")
done
pattern=$(IFS='|'; echo "${directions[*]}")
side_package() {  # SIDE WEIGHTS X,Y FORWARD BACKWARD ZIP OPTION...: one package into SIDE/unpacked
  local side=$1 weights=$2 languages=$3 forward=$4 backward=$5 zip=$6
  shift 6
  [ $# -gt 0 ] || return 0
  "$build/tools/package_builder/package_builder" -q --languages "$languages" \
    --forward "/usr/share/dictd/freedict-$forward" --backward "/usr/share/dictd/freedict-$backward" \
    "$@" "${search[@]}" --neural-weights "$weights" --out "$side" >> "$side/entry" \
    2>> "$side/build.log" || { cat "$side/build.log" >&2; exit 1; }
  (cd "$side/unpacked" && unzip -q "../$zip")
}
: > "$out/summary.md"
for weights in ${WEIGHTS:-int8 float32}; do
  side=$out/side.$weights
  rm -rf "$side"
  mkdir -p "$side/unpacked"
  side_package "$side" "$weights" en,es eng-spa spa-eng en_es.zip "${es_options[@]}"
  side_package "$side" "$weights" de,en deu-eng eng-deu de_en.zip "${de_options[@]}"
  # The phrase-based road once, beside the first weights.
  systems=neural
  [ -s "$out/summary.md" ] || systems="engine|neural"
  for split in ${SPLITS:-dev test}; do
    echo "engine_eval: $weights models, $split sets" >&2
    LEXORA_QUALITY_DIR=$packages LEXORA_QUALITY_SIDE=$side/unpacked LEXORA_QUALITY_SPLIT=$split \
      "$build/bench/quality/translation_quality_bench" \
      --benchmark_filter="^(tuning|catalogues|everyday|bible|corpus)(-dev|-heldout)? ($pattern) ($systems)/" \
      > "$out/$weights.$split.txt" \
      2> "$out/$weights.$split.log"
    grep -qE '^\| (tuning|catalogues|everyday|bible|corpus)' "$out/$weights.$split.txt" ||
      { echo "engine_eval: nothing scored, see $out/$weights.$split.{txt,log}" >&2; exit 1; }
    { echo "$weights models, $split sets:"
      grep -E '^\| (tuning|catalogues|everyday|bible|corpus|set)|^\| ---|routes:' "$out/$weights.$split.txt"
      echo; } >> "$out/summary.md"
  done
done
cat "$out/summary.md"
