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
#   lm.bin          the trigram model built from them
#   package/        en_es.zip and its unpacked directory dict.en_es_25/
# None of it is part of the repository: it is extracted from the distribution's modules
# each time.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/quality}
build=${BUILD_DIR:-$root/build}
here=$root/bench/quality
dictd=/usr/share/dictd
for tool in phrase_table/phrase_table phrase_table/ngram_ids approx_map_writer/lm_writer \
            package_builder/package_builder; do
  tool=$build/tools/$tool
  [ -x "$tool" ] || { echo "build_en_es: $tool is not built" >&2; exit 1; }
done
mkdir -p "$out"
start=$(date +%s)

/usr/bin/python3 "$here/make_eval_set.py" "$out/eval"

# Phrases of up to five English words; a several-word phrase must be seen twice; each keeps
# its three most frequent translations (more cost speed and, on the development verses,
# quality too).
"$build/tools/phrase_table/phrase_table" --source "$out/eval/train.en" \
  --target "$out/eval/train.es" --out "$out/phrases.scored.tsv" --lm-text "$out/lm.txt" \
  --max-source-words 5 --max-target-words 7 --min-count 2 --max-targets 3

# A pair's cost weighs both directions of its relative frequency: -ln p(es|en) - ln p(en|es).
awk -F'\t' -v OFS='\t' '{ printf "%s\t%s\t%.3f\n", $1, $2, -log($4) - log($5) }' \
  "$out/phrases.scored.tsv" > "$out/phrases.tsv"

# The model keeps the words' case, as the phrase targets do ("Dios", "y").
/usr/bin/python3 "$here/ngram_scores.py" "$out/lm.txt" "$out/ngrams.txt" --order 3 --min-count 2
"$build/tools/phrase_table/ngram_ids" < "$out/ngrams.txt" > "$out/ngram_ids.txt"
"$build/tools/approx_map_writer/lm_writer" "$out/ngram_ids.txt" "$out/lm.bin"

# Chosen on the development verses (LEXORA_QUALITY_SET=dev): the model's log probability
# helps little at any weight (0 to -0.1 alike, -0.3 and beyond worse), its back-off and
# unknown-word counts help; reordering (jump_width 2 or 3) and wider beams gain nothing.
decoder_options="pt_weight=1,lm_weight=-0.1:-0.5:-5,jump_width=0,beam=5,coverage_beam=5"

rm -rf "$out/package" && mkdir -p "$out/package"
"$build/tools/package_builder/package_builder" --languages en,es \
  --forward "$dictd/freedict-eng-spa" --backward "$dictd/freedict-spa-eng" \
  --phrases "$out/phrases.tsv" --word-cost 6 --target-lm "$out/lm.bin" \
  --decoder-options "$decoder_options" \
  --out "$out/package" > "$out/package/profile_entry.txt"
(cd "$out/package" && unzip -q -o en_es.zip)
echo "build_en_es: $out/package built in $(( $(date +%s) - start )) s" >&2
