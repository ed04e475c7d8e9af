#!/usr/bin/env bash
# Builds the de-en and en-es packages of `make run`, each with a phrase-based decoder in both
# directions, from the open parallel text the distribution ships:
#   - message catalogues (English originals and their translations, those scripts/catalogues.tsv
#     pins): the office suite's Spanish and German ones, and the German ones of the installed
#     programs; the Spanish ones of the installed programs are the held-out test set and
#     never train or tune;
#   - the labels of the office suite's configuration registry, English and Spanish;
#   - manuals in English and Spanish, paragraph by paragraph: the office suite's help, the
#     system's reference manual, the package manager's, the image editor's and the circuit
#     designer's; and those of them in German (all but the package manager's);
#   - two public-domain Bibles, English and Spanish (the Spanish one in modern spelling);
#   - the open dictionaries (every word with a cost) and, for German, a large word list;
#   - fortunes in English, German and Spanish for the target language models;
#   - and what people write, the corpus of corpus/ (our own, in the three languages): its
#     training split trains, a share of its dev split tunes, its test and held-out splits
#     are never read.
# The decoder weights of each direction are chosen on its development set.
#
#   scripts/build_packages.sh [-q] [BUILD_DIR]
#
# Prints the folder that holds de_en.zip, en_es.zip, their profile entries (*.entry) and
# the packages unpacked (unpacked/); BUILD_DIR/packages/latest links to it.
# The result is cached under BUILD_DIR/packages, keyed by the checksums of every input and
# of the tools and scripts that build it: a second run with nothing changed reuses it.
# Intermediate files (corpora, phrase tables, models) stay in the cache folder's work/.
set -euo pipefail

quiet=()
if [ "${1:-}" = "-q" ]; then quiet=(-q); shift; fi
root=$(cd "$(dirname "$0")/.." && pwd)
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
build=$(cd "${1:-$root/build}" && pwd)
dictd=/usr/share/dictd
fortunes=/usr/share/games/fortunes
lo_resources=/usr/lib/libreoffice/program/resource
lo_registry=/usr/lib/libreoffice/share/.registry  # as the packages ship it
lo_help=/usr/share/libreoffice/help
reference=/usr/share/debian-reference
# Manuals as folders of the same pages in English and in Spanish, and in German.
manuals=("$lo_help/en-US:$lo_help/es")
manuals_de=("$lo_help/en-US:$lo_help/de")
for dir in /usr/share/doc/aptitude/html /usr/share/gimp/2.0/help /usr/share/doc/kicad/help; do
  manuals+=("$dir/en:$dir/es")
  [ "$dir" = /usr/share/doc/aptitude/html ] || manuals_de+=("$dir/en:$dir/de")
done
locales=/usr/share/locale
# The catalogues the sets are made of, whatever else the machine has.
catalogue_list=$root/scripts/catalogues.tsv
word_list=/usr/share/trans/de-en
# What the lexicons of the everyday words are made from: a file that is missing or does not
# read is named in the summary and left out, and the packages are built without it.
spelling_es=/usr/share/hunspell/es_ES
wordnet=/usr/share/wordnet
lexicon_files=("$spelling_es.dic" "$spelling_es.aff" "$wordnet/verb.exc" "$wordnet/noun.exc"
               "$wordnet/adj.exc" "$wordnet/index.verb" "$wordnet/index.noun" "$wordnet/index.adj")
sword=/usr/share/sword/modules/texts/ztext
models=$root/tools/nmt_training/models
# What people say, in English, Spanish and German: train trains, dev tunes beside the
# development catalogues, test and heldout are only measured (bench/quality).
everyday=$root/bench/quality/everyday
# Messages, emails, reviews, instructions, news and conversations in the three languages,
# through its checker (corpus/check.py), which also draws its splits.
corpus_dir=$root/corpus

log() { [ ${#quiet[@]} -gt 0 ] || printf 'build_packages: %s\n' "$*" >&2; }
tool() { printf '%s/tools/%s' "$build" "$1"; }
for t in corpus/corpus phrase_table/phrase_table phrase_table/ngram_ids \
         approx_map_writer/lm_writer package_builder/package_builder; do
  [ -x "$(tool $t)" ] || { echo "build_packages: $(tool $t) is not built" >&2; exit 1; }
done

# The cache key: every input file, tool and script, by checksum. Files of the checkout and
# of the build are named relative to their tree, so that the key is the same however the
# script is called and wherever the trees are.
inputs() {
  {
    find "$dictd" -name 'freedict-*' -type f
    awk -F'\t' -v office="$lo_resources" -v system="$locales" '!/^#/ && NF == 4 {
      print ($2 == "office" ? office : system) "/" $1 "/LC_MESSAGES/" $4 ".mo" }' \
      "$catalogue_list" | while IFS= read -r f; do [ ! -f "$f" ] || echo "$f"; done
    echo "$lo_registry/main.xcd"; echo "$lo_registry/res/registry_es.xcd"
    find "$reference" -name '*.html' -type f
    for m in "${manuals[@]}" "${manuals_de[@]}"; do
      find "${m%%:*}" "${m#*:}" -name '*.html' -type f
    done
    find "$fortunes" -maxdepth 1 -type f
    find "$fortunes/de" "$fortunes/es" -type f
    find "$sword" -type f
    find "$models" -type f
    find "$everyday" -type f
    find "$corpus_dir" -type f \( -name '*.tsv' -o -name 'check.py' \)
  } 2>/dev/null || true
  echo "$word_list"
  for t in corpus/corpus phrase_table/phrase_table phrase_table/ngram_ids \
           approx_map_writer/lm_writer package_builder/package_builder; do tool $t; echo; done
  echo "$self" "$catalogue_list" "$root/bench/quality/make_eval_set.py" \
       "$root/bench/quality/ngram_scores.py" \
       "$root/scripts/demo_overrides_de_en.tsv" "$root/scripts/phrase_costs.awk" \
       "$root/scripts/inflected_phrases.py" "$root/scripts/parallel_pages.py" \
       "$root/scripts/held_out_filter.py" "$root/scripts/neural_routes.py" \
       "$root/scripts/lexicon_sources.py" "$root/scripts/triangulate_lexicon.py" \
       "$root/scripts/verb_phrases.py" "$root/scripts/contraction_phrases.py" \
       "$root/scripts/source_splitter_en.tsv" \
       "$root/scripts/german_forms.py" "$root/scripts/modern_targets.py" \
       "$root/scripts/dictionary_evidence.py" "$root/scripts/word_list_sentences.py" \
       "$root/scripts/word_forms.py" "$root/scripts/verse_share.py" \
       "$root/scripts/name_pairs.py" | tr ' ' '\n'
}
tree_relative() {
  root=$root/ build=$build/ awk '{
    path = substr($0, 67)
    if (index(path, ENVIRON["build"]) == 1) path = "build/" substr(path, length(ENVIRON["build"]) + 1)
    else if (index(path, ENVIRON["root"]) == 1) path = substr(path, length(ENVIRON["root"]) + 1)
    print substr($0, 1, 66) path
  }'
}
input_list=$(inputs | sort -u)
missing=$(while IFS= read -r f; do [ -e "$f" ] || echo "  $f"; done <<<"$input_list")
if [ -n "$missing" ]; then
  echo "build_packages.sh: these inputs are missing (run make install to get them):" >&2
  echo "$missing" >&2
  exit 1
fi
absent_lexicon_files=""
for f in "${lexicon_files[@]}"; do
  if [ -f "$f" ]; then input_list+=$'\n'"$f"; else absent_lexicon_files+="absent $f"$'\n'; fi
done
key=$({ xargs -d '\n' sha256sum <<<"$input_list" | tree_relative; printf '%s' "$absent_lexicon_files"; } |
  sort | sha256sum | cut -c1-16)
cache=$build/packages/$key
if [ -f "$cache/en_es.entry" ] && [ -f "$cache/de_en.entry" ]; then
  log "reusing the packages in $cache"
  ln -sfn "$key" "$build/packages/latest"
  echo "$cache"
  exit 0
fi
start=$(date +%s)
# A failed build's folder stays for a look until the next build starts.
rm -rf "$build"/packages/*.partial.*
partial=$build/packages/$key.partial.$$
mkdir -p "$partial/work"
work=$partial/work

mkdir -p "$work/everyday"
everyday_es=() everyday_de=()
if [ -f "$everyday/train.en" ]; then
  cp "$everyday"/*.en "$everyday"/*.es "$everyday"/*.de "$work/everyday/"
  everyday_es=(--text "everyday:train=$work/everyday/train.en,$work/everyday/train.es")
  everyday_de=(--text "everyday:train=$work/everyday/train.en,$work/everyday/train.de")
fi

# A corpus line that fails its check stops the build, every such line named: the packages
# are not to learn from a corpus checked in part.
log "checking the corpus"
python3 "$corpus_dir/check.py" --splits "$work/corpus" > "$work/corpus.log" || {
  echo "build_packages: these lines of the corpus fail its check (corpus/check.py);" \
    "mend or remove them:" >&2
  grep -v '^  \|^lines by\|^batches ' "$work/corpus.log" >&2
  exit 1
}
log "$(tail -1 "$work/corpus.log")"
# The share of its development split the weight search reads: every fifth line, about
# 320 lines of 17 words, a little more words than the development catalogues' 1,000
# strings give, so that neither buys its score with the other's senses (by lines, as
# half the split was, the corpus outweighed the catalogues three to one and made the
# weight search the longest step of the build).
for lang in en es de; do awk 'NR % 5 == 0' "$work/corpus/dev.$lang" > "$work/corpus/tune.$lang"; done
corpus_es=(--text "corpus:train=$work/corpus/train.en,$work/corpus/train.es")
corpus_de=(--text "corpus:train=$work/corpus/train.en,$work/corpus/train.de")

log "extracting the verse-aligned Bibles"
python3 "$root/bench/quality/make_eval_set.py" "$work/bible" 2>&1 | { grep -v '^$' >&2 || true; }

for lang in es de; do
  log "the paragraphs of the manuals in English and $lang"
  if [ $lang = es ]; then pairs=("${manuals[@]}"); else pairs=("${manuals_de[@]}"); fi
  for page in "$reference"/*.en.html; do echo "$page:${page%.en.html}.$lang.html"; done |
    xargs python3 "$root/scripts/parallel_pages.py" "$work/pages_$lang.en" \
      "$work/pages_$lang.$lang" "${pairs[@]}" 2> "$work/pages_$lang.log" ||
    { cat "$work/pages_$lang.log" >&2; exit 1; }
  log "$(cat "$work/pages_$lang.log")"
done

# The word list's example sentences teach the German phrases that word by word say
# something else ("tut mir leid" => "I'm sorry").
python3 "$root/scripts/word_list_sentences.py" "$word_list" "$work/word_list_sentences.en" \
  "$work/word_list_sentences.de" "$work/word_list_phrases.de-en.tsv" 2>> "$work/lexicon.log"
log "English-Spanish pairs"
"$(tool corpus/corpus)" "${quiet[@]}" --languages en,es --out "$work/en_es" \
  --catalogue-list "$catalogue_list" \
  --catalogues office="$lo_resources/es" --test-catalogues system="$locales/es/LC_MESSAGES" \
  --registry office-registry="$lo_registry/main.xcd,$lo_registry/res/registry_es.xcd" \
  --text bible:train="$work/bible/train.en,$work/bible/train.es" --old-spelling bible \
  --text pages:train="$work/pages_es.en,$work/pages_es.es" \
  --mono en="$fortunes" --mono es="$fortunes/es" --dev-pairs 800 "${everyday_es[@]}" \
  "${corpus_es[@]}"
log "English-German pairs"
"$(tool corpus/corpus)" "${quiet[@]}" --languages en,de --out "$work/en_de" \
  --catalogue-list "$catalogue_list" \
  --catalogues office="$lo_resources/de" --catalogues system="$locales/de/LC_MESSAGES" \
  --text pages:train="$work/pages_de.en,$work/pages_de.de" \
  --text examples:train="$work/word_list_sentences.en,$work/word_list_sentences.de" \
  --word-list "$word_list" --mono de="$fortunes/de" --dev-pairs 800 --test-pairs 1500 \
  "${everyday_de[@]}" "${corpus_de[@]}"
# Manuals quote the messages they describe: no training pair holds a development or test
# sentence (of five words or more; shorter ones are every text's words).
for pair in en_es:en:es en_de:en:de; do
  IFS=: read -r dir x y <<< "$pair"
  python3 "$root/scripts/held_out_filter.py" "$x" "$y" "$work/$dir" "$work/everyday" "$work/corpus" \
    2> "$work/$dir/held_out.log" ||
    { cat "$work/$dir/held_out.log" >&2; exit 1; }
  log "$(cat "$work/$dir/held_out.log")"
done

# One model a target language, from the training sentences of that language and its
# fortunes. The verses count twice, as the modern text and the fortunes do: counted once
# beside the corpus's sentences, they cost the verses half a chrF either way, which a
# second count gives back at no cost to the corpus. The enclitic forms of the 1909 Spanish
# ("corrompiéronse") are kept out of modern answers by the phrase tables' own rule
# (scripts/modern_targets.py), not by these counts.
# No model holds a sentence of a development or test set in its language: the German
# catalogues of the installed programs share their English originals with the Spanish test
# set, which would otherwise be three quarters known to the English model.
language_model() {  # LANGUAGE TEXT...
  local lang=$1; shift
  local f
  for f in "$work"/en_*/{dev,test}."$lang"; do [ ! -f "$f" ] || cat "$f"; done \
    > "$work/held_out.$lang"
  cat "$@" > "$work/lm_text.$lang.all"
  grep -vxFf "$work/held_out.$lang" "$work/lm_text.$lang.all" > "$work/lm_text.$lang" ||
    [ $? -eq 1 ]
  # Nor a line that holds an everyday sentence kept from the packages (a fortune may).
  python3 "$root/scripts/held_out_filter.py" --text "$work/lm_text.$lang" \
    "$work"/everyday/{dev,test,heldout}."$lang" "$work"/corpus/{dev,test,heldout}."$lang" \
    2>> "$work/held_out_lm.log"
  "$(tool phrase_table/phrase_table)" --target "$work/lm_text.$lang" --lm-text "$work/lm.$lang.txt"
  python3 "$root/bench/quality/ngram_scores.py" "$work/lm.$lang.txt" "$work/ngrams.$lang.txt" \
    --order 3 --min-count 2
  "$(tool phrase_table/ngram_ids)" < "$work/ngrams.$lang.txt" > "$work/ngram_ids.$lang.txt"
  "$(tool approx_map_writer/lm_writer)" "$work/ngram_ids.$lang.txt" "$work/lm.$lang.bin" >&2
}
log "language models"
paste "$work/en_es/train.origin" "$work/en_es/train.es" | awk -F'\t' -v dir="$work/en_es" \
  '{ print $2 > (dir ($1 == "bible" ? "/train.bible.es" : "/train.modern.es")) }'
language_model es "$work/en_es/train.modern.es" "$work/en_es/mono.es" \
  "$work/en_es/train.modern.es" "$work/en_es/mono.es" "$work/en_es/train.bible.es" \
  "$work/en_es/train.bible.es"
# The English manuals came with the Spanish ones already: once is enough.
paste "$work/en_de/train.origin" "$work/en_de/train.en" | awk -F'\t' '$1 != "pages"' |
  cut -f2- > "$work/en_de/train.not_pages.en"
paste "$work/en_es/train.origin" "$work/en_es/train.en" | awk -F'\t' '$1 == "bible"' |
  cut -f2- > "$work/en_es/train.bible.en"
language_model en "$work/en_es/train.en" "$work/en_de/train.not_pages.en" "$work/en_es/mono.en" \
  "$work/en_es/train.bible.en"
language_model de "$work/en_de/train.de" "$work/en_de/mono.de"

# The phrase tables count the everyday sentences and the corpus twice: they are a few
# thousand beside a hundred thousand messages and verses, and a phrase they hold once
# would fall under the tables' minimum count.
for pair in en_es:en:es en_de:en:de; do
  IFS=: read -r dir x y <<< "$pair"
  paste "$work/$dir/train.origin" "$work/$dir/train.$x" "$work/$dir/train.$y" |
    awk -F'\t' '$1 == "everyday" || $1 == "corpus"' > "$work/$dir/everyday.again"
  for column in 1:origin 2:$x 3:$y; do
    cut -f"${column%%:*}" "$work/$dir/everyday.again" >> "$work/$dir/train.${column#*:}"
  done
done

# Phrase pairs of up to four source words; a pair's cost weighs both directions of its
# relative frequency (scripts/phrase_costs.awk). A source word in capitals keeps them ("US"
# is not "us"), as the engine looks it up. Its lexical weights go to OUT.features, for the
# package builder to fold into the cost at the weights its search chooses.
phrases() {  # FROM TO CORPUS OUT
  local from=$1 to=$2 corpus=$3 out=$4
  log "$from => $to phrase pairs ($(basename "$corpus"))"
  "$(tool phrase_table/phrase_table)" --source "$corpus/train.$from" --target "$corpus/train.$to" \
    --out "$out.scored" --max-source-words 4 --max-target-words 6 --min-count 2 --max-targets 3 \
    --capitals-as-written
  : > "$out.features"
  LC_ALL=C awk -v features="$out.features" -f "$root/scripts/phrase_costs.awk" "$out.scored" > "$out"
}
# The English-Spanish catalogues are also aligned on their own: among the verses their
# words would take the Bible's senses ("república" => "commonwealth"). Each pair keeps the
# lower of its two costs.
mkdir -p "$work/en_es_catalogues"
for lang in en es; do
  paste "$work/en_es/train.origin" "$work/en_es/train.$lang" | awk -F'\t' '$1 != "bible"' |
    cut -f2- > "$work/en_es_catalogues/train.$lang"
done
phrases en es "$work/en_es" "$work/phrases.en-es.all" &
phrases es en "$work/en_es" "$work/phrases.es-en.all" &
phrases en es "$work/en_es_catalogues" "$work/phrases.en-es.catalogues" &
phrases es en "$work/en_es_catalogues" "$work/phrases.es-en.catalogues" &
wait
# How much of a pair only the verses give is a feature too (scripts/verse_share.py): the
# 1909 Bible's "yo soy", "somos" and "Ruégote" outnumber the modern text's senses.
for d in en-es es-en; do
  awk -F'\t' -v OFS='\t' '{ k = $1 FS $2; if (!(k in cost) || $3 < cost[k]) cost[k] = $3 }
    END { for (k in cost) print k, cost[k] }' \
    "$work/phrases.$d.all" "$work/phrases.$d.catalogues" | sort > "$work/phrases.$d.tsv"
  awk -F'\t' -v OFS='\t' '{ k = $1 FS $2 FS $3; if (!(k in v) || $4 < v[k]) v[k] = $4 }
    END { for (k in v) print k, v[k] }' \
    "$work/phrases.$d.all.features" "$work/phrases.$d.catalogues.features" \
    > "$work/phrases.$d.tsv.features"
  python3 "$root/scripts/verse_share.py" "$work/phrases.$d.all.scored" \
    "$work/phrases.$d.catalogues.scored" >> "$work/phrases.$d.tsv.features"
done
# A sense the open dictionaries give costs less than one only the aligned text does
# (scripts/dictionary_evidence.py): the catalogues' "home" is "Inicio", a person's "casa".
# From and into Spanish, a word the table knows in none of the dictionaries' senses also
# gets those both give ("table" => "mesa" beside the catalogues' "tabla").
evidence() {  # DIRECTION FORWARD_DICTIONARY BACKWARD_DICTIONARY [OPTION]
  python3 "$root/scripts/dictionary_evidence.py" ${4:+"$4"} \
    --features "$work/phrases.$1.tsv.features" "$dictd/freedict-$2" "$dictd/freedict-$3" \
    < "$work/phrases.$1.tsv" > "$work/phrases.$1.evidence" 2>> "$work/lexicon.log"
  mv "$work/phrases.$1.evidence" "$work/phrases.$1.tsv"
}
evidence en-es eng-spa spa-eng --missing-senses
evidence es-en spa-eng eng-spa --missing-senses
# No 1909 form in a modern answer ("please" => "Ruégote"; scripts/modern_targets.py).
python3 "$root/scripts/modern_targets.py" "$spelling_es" "$work/en_es/train.bible.es" \
  "$work/en_es/train.modern.es" "$work/en_es/mono.es" < "$work/phrases.en-es.tsv" \
  > "$work/phrases.en-es.modern" 2>> "$work/lexicon.log"
mv "$work/phrases.en-es.modern" "$work/phrases.en-es.tsv"
# Regular plurals and participles of the one-word phrases, for forms the text never showed.
for d in en-es es-en; do
  python3 "$root/scripts/inflected_phrases.py" "${d%-*}" "${d#*-}" "$work/phrases.$d.tsv" \
    > "$work/inflected.$d.tsv"
  cat "$work/inflected.$d.tsv" >> "$work/phrases.$d.tsv"
done
# Words the other languages' dictionaries know where the packages know none, and the
# persons and tenses of the verbs they know (scripts/triangulate_lexicon.py,
# scripts/verb_phrases.py); their warnings go to the summary.
for d in en-es:eng-spa es-en:spa-eng; do
  # A word the table only copies ("car" => "car" from a file name) is no word it knows.
  { cut -f1 "$dictd/freedict-${d#*:}.index"
    awk -F'\t' '$1 !~ / / && tolower($1) != tolower($2) { print $1 }' "$work/phrases.${d%:*}.tsv"
  } > "$work/known.${d%%-*}"
done
log "English-Spanish words through German, French, Portuguese and Italian; verb forms"
{
  python3 "$root/scripts/triangulate_lexicon.py" "$dictd" "$word_list" "$spelling_es" \
    "$work/known.en" "$work/known.es" "$work/triangulated.en-es.tsv" "$work/triangulated.es-en.tsv"
  python3 "$root/scripts/verb_phrases.py" "$spelling_es" "$wordnet/verb.exc" "$wordnet/index.verb" \
    "$work/phrases.en-es.tsv" "$work/phrases.es-en.tsv" "$work/verbs.en-es.tsv" "$work/verbs.es-en.tsv"
} 2>> "$work/lexicon.log" &
phrases en de "$work/en_de" "$work/phrases.en-de.tsv" &
phrases de en "$work/en_de" "$work/phrases.de-en.tsv" &
wait
evidence en-de eng-deu deu-eng
evidence de-en deu-eng eng-deu
# A pair that drops its source's "not" says the opposite ("i can not" => "ich kann"):
# dearer (scripts/german_forms.py).
for d in en-de de-en; do
  python3 "$root/scripts/german_forms.py" --keep-negations "${d%-*}" "$work/phrases.$d.tsv" \
    > "$work/phrases.$d.negations" 2>> "$work/lexicon.log"
  mv "$work/phrases.$d.negations" "$work/phrases.$d.tsv"
done
while IFS= read -r line; do log "$line"; done < "$work/lexicon.log"
for d in en-es es-en; do
  cat "$work/triangulated.$d.tsv" "$work/verbs.$d.tsv" >> "$work/phrases.$d.tsv"
done
# Every form of the words either table or dictionary knows that no table holds yet: "cats",
# "studying", "cenamos", "llámame" (scripts/word_forms.py).
python3 "$root/scripts/word_forms.py" "$dictd" "$spelling_es" "$wordnet" \
  "$work/phrases.en-es.tsv" "$work/phrases.es-en.tsv" "$work/triangulated.en-es.tsv" \
  "$work/triangulated.es-en.tsv" "$work/word_forms.en-es.tsv" "$work/word_forms.es-en.tsv" \
  2> "$work/word_forms.log"
while IFS= read -r line; do log "$line"; done < "$work/word_forms.log"
cat "$work/word_forms.log" >> "$work/lexicon.log"
for d in en-es es-en; do cat "$work/word_forms.$d.tsv" >> "$work/phrases.$d.tsv"; done
# English pasts into the German perfect ("i forgot" => "ich habe vergessen").
python3 "$root/scripts/german_forms.py" --past-into-german "$word_list" "$wordnet/verb.exc" \
  "$wordnet/index.verb" "$work/phrases.en-de.tsv" > "$work/perfects.en-de.tsv" 2>> "$work/lexicon.log"
cat "$work/perfects.en-de.tsv" >> "$work/phrases.en-de.tsv"
# English words as the package's splitter reads them before the decoder looks them up
# ("we'd drive" as "we would drive", "e-mail" as "e mail"): the phrases that hold them
# contracted or hyphenated read so too.
splitter_en=$root/scripts/source_splitter_en.tsv
python3 "$root/scripts/contraction_phrases.py" "$splitter_en" "$work/phrases.en-es.tsv" \
  > "$work/contractions.en-es.tsv"
cat "$work/contractions.en-es.tsv" >> "$work/phrases.en-es.tsv"

# The word list's pairs as phrases ("to map" as "map", "to forget sth." => "etw. vergessen"
# as "forget" => "vergessen": a text never writes the placeholders): a source's first three
# translations, the first cheapest, each dearer than the open dictionary's word (6), so
# that they fill its gaps.
word_phrases() {  # SOURCE_COLUMN TARGET_COLUMN OUT
  awk -F'\t' -v s="$1" -v t="$2" -v OFS='\t' \
    '{ sub(/^to /, "", $1)
       for (i = 1; i <= 2; i++) {
         $i = " " $i " "  # twice: "jdm. etw. geben"
         for (k = 0; k < 2; k++) gsub(/ (sb|sth|jd[mnrs]|etw)\. /, " ", $i)
         gsub(/^ +| +$/, "", $i)
       }
       if ($1 == "" || $2 == "") next
       n = ++seen[$s]; if (n <= 3 && !dup[$s "\t" $t]++) print $s, $t, 6 + n }' \
    "$work/en_de/words.tsv" > "$3"
}
word_phrases 1 2 "$work/words.en-de.tsv"
word_phrases 2 1 "$work/words.de-en.tsv"
cat "$work/words.en-de.tsv" >> "$work/phrases.en-de.tsv"
cat "$work/words.de-en.tsv" "$work/word_list_phrases.de-en.tsv" >> "$work/phrases.de-en.tsv"
# Names stay as written where the tables only align one localised example's name with
# another ("Smith" => "Lucía"), unless a dictionary or the verses give the exonym
# (scripts/name_pairs.py); counted from the text without the verses.
for d in en-es:eng-spa:spa-eng:en_es_catalogues en-de:eng-deu:deu-eng:en_de; do
  IFS=: read -r pair fd bd corpus <<< "$d"
  x=${pair%-*} y=${pair#*-}
  for way in "$x:$y:$fd:$bd" "$y:$x:$bd:$fd"; do
    IFS=: read -r from to forward backward <<< "$way"
    features=()
    [ "$corpus" = en_de ] || features=(--features "$work/phrases.$from-$to.tsv.features")
    python3 "$root/scripts/name_pairs.py" "${features[@]}" "$from" "$to" \
      "$work/$corpus/train.$from" "$work/$corpus/train.$to" \
      "$dictd/freedict-$forward" "$dictd/freedict-$backward" "$wordnet" "$spelling_es" \
      < "$work/phrases.$from-$to.tsv" > "$work/phrases.$from-$to.names" 2>> "$work/names.log"
    mv "$work/phrases.$from-$to.names" "$work/phrases.$from-$to.tsv"
  done
done
while IFS= read -r line; do log "$line"; done < "$work/names.log"
grep '^warning: ' "$work/names.log" >> "$work/lexicon.log" || true

# The search starts from these settings and chooses the model, word and reordering weights
# and those the pairs' lexical weights and dictionary evidence are folded into their costs by;
# wider beams (10) cost half the speed on long sentences for no gain on the development sets.
base="pt_weight=1,beam=5,coverage_beam=5"
builder=$(tool package_builder/package_builder)
# A builder judges this many candidates of its two searches at once: each holds a copy of
# the direction's pairs and a loaded package (about half a gigabyte for these packages).
tuning_threads=$(nproc)
[ "$tuning_threads" -le 4 ] || tuning_threads=4
# The sentences a direction's weights are chosen on: the development catalogues of CORPUS
# and the everyday ones, which count twice: they are fewer and longer-lived than messages;
# and a fifth of the corpus's development split, about as many words as the catalogues.
# Where the packages read the Bible, every fifth development verse too, so that no weight
# buys everyday senses with the verses'.
tune_set() {  # CORPUS X Y
  local corpus=$1 x=$2 y=$3 lang
  for lang in "$x" "$y"; do
    cat "$corpus/dev.$lang" > "$work/tune.$x-$y.$lang"
    if [ -f "$work/everyday/dev.$x" ] && [ -f "$work/everyday/dev.$y" ]; then
      cat "$work/everyday/dev.$lang" "$work/everyday/dev.$lang" >> "$work/tune.$x-$y.$lang"
    fi
    cat "$work/corpus/tune.$lang" >> "$work/tune.$x-$y.$lang"
    if [ "$corpus" = "$work/en_es" ]; then
      awk 'NR % 5 == 0' "$work/bible/dev.$lang" >> "$work/tune.$x-$y.$lang"
    fi
  done
  echo "$work/tune.$x-$y.$x,$work/tune.$x-$y.$y"
}
# The X-Y package from the X => Y dictionary XD-YD and its reverse, a decoder each way, each
# direction's weights chosen on the development sentences of CORPUS and the everyday ones.
package() {  # X Y XD YD CORPUS [OPTION...]
  local x=$1 y=$2 xd=$3 yd=$4 corpus=$5
  shift 5
  log "the $x-$y package (weights chosen on the development catalogues and everyday sentences)"
  "$builder" "${quiet[@]}" --languages "$x,$y" \
    --forward "$dictd/freedict-$xd-$yd" --backward "$dictd/freedict-$yd-$xd" \
    --phrases "$work/phrases.$x-$y.tsv" --phrase-features "$work/phrases.$x-$y.tsv.features" \
    --word-cost 6 --target-lm "$work/lm.$y.bin" \
    --decoder-options "$base" --tune "$(tune_set "$corpus" "$x" "$y")" \
    --backward-phrases "$work/phrases.$y-$x.tsv" \
    --backward-phrase-features "$work/phrases.$y-$x.tsv.features" --backward-word-cost 6 \
    --backward-target-lm "$work/lm.$x.bin" --backward-decoder-options "$base" \
    --backward-tune "$(tune_set "$corpus" "$y" "$x")" --threads "$tuning_threads" \
    --phrase-max-words 3 "$@" \
    --out "$partial" > "$partial/${x}_$y.entry"
}
# A direction carries its trained model only where the model beat the phrase-based road
# on the development catalogues and everyday sentences that the weight search draws on
# (tools/nmt_training/models/dev_chrf.tsv). Sentences of at most three words still go to
# the phrase-based road: on those sets the models copy or invent short labels and names
# that the phrase tables, learnt from such labels, know; three gained in all four
# directions there, four or five nothing more from or into German.
neural_routes() {  # X Y: the package builder's options for the X-Y package's models
  python3 "$root/scripts/neural_routes.py" "$models" "$1" "$2" > "$work/neural.$1_$2.options" \
    2> "$work/neural.$1_$2.log" || { cat "$work/neural.$1_$2.log" >&2; exit 1; }
  while IFS= read -r line; do log "$line"; done < "$work/neural.$1_$2.log"
}
neural_routes en es
neural_routes de en
mapfile -t neural_es < "$work/neural.en_es.options"
mapfile -t neural_de < "$work/neural.de_en.options"
# The two packages share nothing but their inputs: they are built side by side, each
# builder's output on its own log, shown in order once both are done.
package en es eng spa "$work/en_es" --source-splitter "$splitter_en" "${neural_es[@]}" \
  2> "$work/package.en_es.log" &
en_es_builder=$!
# The German models say a phrase twice about three times as often as the Spanish ones;
# barring a repeated run of three pieces gained 0.1 in both German directions on "tuning"
# and the corpus's dev split, and cost the Spanish ones up to 0.1.
package de en deu eng "$work/en_de" --override "$root/scripts/demo_overrides_de_en.tsv" \
  --backward-source-splitter "$splitter_en" "${neural_de[@]}" \
  --neural-search no_repeat_ngram=3 2> "$work/package.de_en.log" &
de_en_builder=$!
built=0
wait "$en_es_builder" || built=1
wait "$de_en_builder" || built=1
cat "$work/package.en_es.log" "$work/package.de_en.log" >&2
[ "$built" -eq 0 ] || { echo "build_packages: a package failed to build (see above)" >&2; exit 1; }

# Unpacked as the app installs them, for the quality benchmark.
(mkdir -p "$partial/unpacked" && cd "$partial/unpacked" && unzip -q -o ../en_es.zip && unzip -q -o ../de_en.zip)
rm -rf "$cache"
mv "$partial" "$cache"
ln -sfn "$key" "$build/packages/latest"
log "packages built in $(( $(date +%s) - start )) s: $cache"
# Lexicon files left out are said even when quiet: the packages lack what they would give.
grep '^warning: ' "$cache/work/lexicon.log" | sed 's/^/build_packages: /' >&2 || true
echo "$cache"
