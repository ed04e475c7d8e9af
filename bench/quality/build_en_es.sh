#!/usr/bin/env bash
# Builds the English-Spanish package of the translation-quality benchmark from the training
# verses, and the evaluation set beside it. Takes a few minutes on two cores.
#
#   bench/quality/build_en_es.sh [OUT_DIR]     (default build/quality)
#
# BUILD_DIR (default build) is the build tree with the phrase-table tool and the package
# builder. OUT_DIR receives:
#   eval/           the verse pairs: test.{en,es,ref} (every 30th), train.{en,es}
#   phrases.tsv     the phrase pairs aligned from the training verses, with their costs
#   lm.txt          the Spanish training verses, tokenised, for the language model
#   package/        en_es.zip and its unpacked directory dict.en_es_25/
# None of it is part of the repository: it is extracted from the distribution's modules
# each time.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/quality}
build=${BUILD_DIR:-$root/build}
here=$root/bench/quality
dictd=/usr/share/dictd
for tool in "$build/tools/phrase_table/phrase_table" "$build/tools/package_builder/package_builder"; do
  [ -x "$tool" ] || { echo "build_en_es: $tool is not built" >&2; exit 1; }
done
mkdir -p "$out"
start=$(date +%s)

/usr/bin/python3 "$here/make_eval_set.py" "$out/eval"

# Phrases of up to three English words; a several-word phrase must be seen twice.
"$build/tools/phrase_table/phrase_table" --source "$out/eval/train.en" \
  --target "$out/eval/train.es" --out "$out/phrases.scored.tsv" --lm-text "$out/lm.txt" \
  --max-source-words 3 --max-target-words 5 --min-count 2 --max-targets 10

# A pair's cost weighs both directions of its relative frequency: -ln p(es|en) - ln p(en|es).
awk -F'\t' -v OFS='\t' '{ printf "%s\t%s\t%.3f\n", $1, $2, -log($4) - log($5) }' \
  "$out/phrases.scored.tsv" > "$out/phrases.tsv"

rm -rf "$out/package" && mkdir -p "$out/package"
"$build/tools/package_builder/package_builder" --languages en,es \
  --forward "$dictd/freedict-eng-spa" --backward "$dictd/freedict-spa-eng" \
  --phrases "$out/phrases.tsv" --word-cost 6 --target-text "$out/lm.txt" \
  --decoder-options "pt_weight=1,lm_weight=-1:-0.5:-5,jump_width=0,beam=10,coverage_beam=10" \
  --out "$out/package" > "$out/package/profile_entry.txt"
(cd "$out/package" && unzip -q -o en_es.zip)
echo "build_en_es: $out/package built in $(( $(date +%s) - start )) s" >&2
