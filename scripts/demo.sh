#!/bin/bash
# The main demo: builds German-English and English-Spanish language packages from the open
# text the distribution ships, serves them from a download host on 127.0.0.1 and
# drives the app through download, verify, unzip, load and translations (one through
# English as a pivot), as a user would see it. It ends by printing the command that
# translates with what it installed, which needs no server.
#
#   scripts/demo.sh [BUILD_DIR]
#
# What it sets up stays in the demo home, BUILD_DIR/demo (LEXORA_DEMO_HOME names another):
#   packages/    the package zips, as the download host serves them
#   resources/   the resource bundle with the profile table that lists them
#   data/        the app's data home, with the packages installed
# A second run reuses them: packages are rebuilt only when their inputs changed (and then
# installed afresh). Logs and pipes live in a temporary directory that is removed at the
# end. With LEXORA_DEMO_TRANSCRIPT set, every line the bridge writes to standard output is
# also appended to that file, and the packages are quick ones from the open dictionaries and
# the hand-kept lists, whose answers are fixed (the app's tests check them line by line).
set -euo pipefail

BUILD_DIR=$(cd "${1:-build}" && pwd)
LEXORA="$BUILD_DIR/app/lexora"
SERVER="$BUILD_DIR/tools/edge_server/edge_server"
BUILDER="$BUILD_DIR/tools/package_builder/package_builder"
SCRIPTS=$(cd "$(dirname "$0")" && pwd)
DEMO=${LEXORA_DEMO_HOME:-$BUILD_DIR/demo}
mkdir -p "$DEMO"
DEMO=$(cd "$DEMO" && pwd)
REVISION=1
PACKAGES="$DEMO/packages"
PACKAGE_DIR="$PACKAGES/edgedl/translate/offline/v5/high/r$REVISION"
BUNDLE="$DEMO/resources/LexoraTranslate_resource.bundle"
PROFILES="$BUNDLE/profiles_r29.json"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lexora-demo.XXXXXX")
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

say() { printf '\n== %s\n' "$*"; }

if [ -n "${LEXORA_DEMO_TRANSCRIPT:-}" ]; then MODE=hand-kept; else MODE=full; fi
if [ "$MODE" = full ]; then
  say "Building the de-en and en-es packages (reused from build/packages when nothing changed)"
  # Each package translates both ways: the open dictionaries' words, phrase pairs aligned
  # from message catalogues, Bibles and word lists, and a language model per direction
  # (scripts/build_packages.sh; the first build takes a while, later runs reuse it).
  BUILT=$("$SCRIPTS/build_packages.sh" "$BUILD_DIR")
fi

# Whether the packages must be installed (again): none yet, another kind, or newer inputs.
stale() {
  [ -f "$PROFILES" ] && [ "$(cat "$DEMO/mode" 2>/dev/null)" = "$MODE" ] || return 0
  local input
  if [ "$MODE" = full ]; then
    for input in "$BUILT/de_en.zip" "$BUILT/en_es.zip"; do
      cmp -s "$input" "$PACKAGE_DIR/$(basename "$input")" || return 0
    done
    return 1
  fi
  for input in "$BUILDER" "$SCRIPTS"/demo_*; do
    [ "$input" -nt "$PROFILES" ] && return 0
  done
  return 1
}

if stale; then
  rm -rf "$PACKAGES" "$DEMO/data" "$DEMO/mode"
  mkdir -p "$PACKAGE_DIR" "$BUNDLE"
  if [ "$MODE" = full ]; then
    cp "$BUILT/de_en.zip" "$BUILT/en_es.zip" "$PACKAGE_DIR/"
    DE_EN=$(cat "$BUILT/de_en.entry")
    EN_ES=$(cat "$BUILT/en_es.entry")
  else
    say "Building small de-en and en-es packages from the open dictionaries"
    DICTS=/usr/share/dictd
    # Every package holds both directions of its pair; the showcase words keep their
    # everyday translation through the hand-kept list.
    # The de-en package also carries a small neural model for de => en.
    DE_EN=$("$BUILDER" --languages de,en --forward "$DICTS/freedict-deu-eng" \
      --backward "$DICTS/freedict-eng-deu" --override "$SCRIPTS/demo_overrides_de_en.tsv" \
      --neural-words "$SCRIPTS/demo_neural_de_en.tsv" \
      --revision "$REVISION" --out "$PACKAGE_DIR")
    # The en-es package also carries a phrase-based decoder for en => es: a few phrase
    # pairs and a language model of a few Spanish lines.
    EN_ES=$("$BUILDER" --languages en,es --forward "$DICTS/freedict-eng-spa" \
      --backward "$DICTS/freedict-spa-eng" --phrases "$SCRIPTS/demo_phrases_en_es.tsv" \
      --target-text "$SCRIPTS/demo_target_es.txt" --revision "$REVISION" --out "$PACKAGE_DIR")
  fi

  say "Writing the profile table"
  printf '{"PKG_HIGH": {%s, %s}}\n' "$DE_EN" "$EN_ES" > "$PROFILES.new"
  mv "$PROFILES.new" "$PROFILES"
  # The app's defaults of the rules it keeps beside each package, which take the place of
  # the package's own: where a direction is a trained model's, short sentences go to the
  # phrase-based decoder, by the package's rule where it has one (the model, trained on
  # sentences, copies or invents short labels and names), else a word alone ("CgIQAQ==",
  # the rule set of one rule, at most one source word), which the model would copy
  # ("Haus") and take a sentence's time over.
  rules=""
  if [ "$MODE" = full ]; then
    for zip in "$PACKAGE_DIR"/*.zip; do
      for way in $(unzip -Z1 "$zip" |
                   sed -n 's|^dict\.[a-z_0-9]*/translate_\([a-z][a-z]\)\([a-z][a-z]\)/.*|\1_\2|p' | sort -u); do
        rule=$(unzip -p "$zip" "dict.*/fallback_to_pb_$way.pb.bin" 2>/dev/null | base64 -w0 || true)
        rules+="${rules:+, }\"nl_translate_rapid_response_pbmt_$way\": \"${rule:-CgIQAQ==}\""
      done
    done
  fi
  printf '{%s}\n' "$rules" > "$BUNDLE/generated_rapid_response_client_defaults.json"
  echo "$MODE" > "$DEMO/mode"
else
  say "Reusing the packages in $PACKAGES"
fi
cat "$PROFILES"

say "Starting the download host on 127.0.0.1"
mkfifo "$WORK/port"
"$SERVER" "$PACKAGES" > "$WORK/port" 2> "$WORK/server.log" &
SERVER_PID=$!
read -r PORT < "$WORK/port"
HOST="http://127.0.0.1:$PORT/"
echo "serving $HOST"

export LEXORA_EDGE_DOWNLOAD_HOST="$HOST"
export LEXORA_ORIGIN_DOWNLOAD_HOST="$HOST"
export LEXORA_DATA_HOME="$DEMO/data"
export LEXORA_RESOURCE_DIR="$DEMO/resources"
mkdir -p "$LEXORA_DATA_HOME"
TRANSCRIPT=${LEXORA_DEMO_TRANSCRIPT:-$WORK/bridge.jsonl}
: > "$TRANSCRIPT"

# One call line at a time; the next is sent once the previous one has been answered.
mkfifo "$WORK/in" "$WORK/out"
"$LEXORA" < "$WORK/in" > "$WORK/out" 2> "$WORK/lexora.log" &
LEXORA_PID=$!
exec 3> "$WORK/in" 4< "$WORK/out"
call() {
  local id=$1 line
  printf '%s\n' "$2" >&3
  echo "> $2"
  while read -r -t 60 line <&4; do
    echo "< $line"
    printf '%s\n' "$line" >> "$TRANSCRIPT"
    case "$line" in *"\"id\":$id,"*|*"\"id\":$id}"*|*"\"id\": $id,"*|*"\"id\": $id}"*) LAST=$line; return 0 ;; esac
  done
  echo "no answer to call $id" >&2
  return 1
}

say "Downloading, verifying, unzipping and installing de-en and en-es"
call 1 '{"id": 1, "plugin": "Translate", "method": "downloadModelIfNeeded", "options": {"source": "de", "target": "es"}}'
call 2 '{"id": 2, "plugin": "Translate", "method": "downloadedModels", "options": {}}'

say "Translating"
# (source, target, text, expected translation); a wrong answer fails the demo at the end.
FAILED=0
id=3
translate() {
  local answer
  call $id "{\"id\": $id, \"plugin\": \"Translate\", \"method\": \"translate\", \"options\": {\"source\": \"$1\", \"target\": \"$2\", \"text\": \"$3\"}}"
  answer=$LAST
  case "$answer" in
    *"\"text\":\"$4\""*) ;;
    *) echo "!! expected \"$4\" for \"$3\" ($1 => $2)"; FAILED=1 ;;
  esac
  id=$((id + 1))
}
if [ "$MODE" = hand-kept ]; then
while IFS='|' read -r from to text expected; do
  translate "$from" "$to" "$text" "$expected"
done <<'CASES'
de|en|Haus|House
de|en|Katze|Cat
de|en|Tür|Door
de|en|Käse|Cheese
de|en|Danke|Thanks
de|en|Bestürzung|Dismay
de|en|Krankenhaus|Hospital
de|en|Schmetterling|Butterfly
de|en|Kühlschrank|Refrigerator
de|en|Frühstück|Breakfast
de|en|Mädchen|Girl
de|en|Geschwindigkeitsbegrenzung|Speed limit
de|en|Flughafen|Airport
de|en|Straße|Street
en|de|butterfly|Schmetterling
en|es|dog|perro
de|es|Haus|Casa
de|en|Haus. Katze?|House. Cat?
CASES
# Sentences without an entry of their own: the de => en neural model answers the first,
# the en => es phrase-based decoder puts the second together from its phrase pairs.
translate de en "Guten Tag" "Good day"
translate en es "Good morning, my friend" "Buenos días, mi amigo"
else
# Sentences without an entry of their own, put together by the phrase-based decoder of
# each direction: software messages, then what people say. What they come out as depends
# on the catalogues installed, so they are shown, not checked.
sentence() {
  call $id "{\"id\": $id, \"plugin\": \"Translate\", \"method\": \"translate\", \"options\": {\"source\": \"$1\", \"target\": \"$2\", \"text\": \"$3\"}}"
  case "$LAST" in
    *'"text":""'*|*'"text":"'"$3"'"'*|*'"error"'*) echo "!! no translation of \"$3\" ($1 => $2)"; FAILED=1 ;;
  esac
  id=$((id + 1))
}
while IFS='|' read -r from to text; do
  sentence "$from" "$to" "$text"
done <<'SENTENCES'
en|es|Save the document before closing the window.
en|es|The file could not be opened.
en|es|Do you want to delete this folder?
es|en|No se pudo abrir el archivo.
es|en|¿Desea guardar los cambios?
de|en|Die Datei konnte nicht gespeichert werden.
de|en|Möchten Sie die Änderungen speichern?
en|de|Save the document before closing the window.
en|de|The file could not be opened.
en|es|If we had a car, we'd drive to the coast.
de|en|Das tut mir leid, ich wusste das nicht.
en|de|I forgot my keys at home.
es|en|¿Por qué no me llamaste ayer?
SENTENCES
fi

# At end of input the bridge still writes what it owes before it exits.
exec 3>&-
while read -r -t 60 line <&4; do
  echo "< $line"
  printf '%s\n' "$line" >> "$TRANSCRIPT"
done
wait "$LEXORA_PID" || true
exec 4<&-

say "Stopping the download host: what follows needs none"
kill "$SERVER_PID" 2>/dev/null || true
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""
unset LEXORA_EDGE_DOWNLOAD_HOST LEXORA_ORIGIN_DOWNLOAD_HOST

say "The short form, with the packages now installed"
if [ "$MODE" = hand-kept ]; then
echo "$ lexora translate --from de --to es Haus"
SHORT=$("$LEXORA" translate --from de --to es Haus 2>> "$WORK/lexora.log") || SHORT="(failed)"
echo "$SHORT"
[ "$SHORT" = "Casa" ] || { echo "!! expected \"Casa\""; FAILED=1; }
echo "$ lexora translate --from de --to en Straße"
SHORT=$("$LEXORA" translate --from de --to en "Straße" 2>> "$WORK/lexora.log") || SHORT="(failed)"
echo "$SHORT"
[ "$SHORT" = "Street" ] || { echo "!! expected \"Street\""; FAILED=1; }
echo "$ lexora translate --from de --to en \"Guten Tag\""
SHORT=$("$LEXORA" translate --from de --to en "Guten Tag" 2>> "$WORK/lexora.log") || SHORT="(failed)"
echo "$SHORT"
[ "$SHORT" = "Good day" ] || { echo "!! expected \"Good day\" from the neural model"; FAILED=1; }
else
echo "$ lexora translate --from en --to es \"Save the document before closing the window.\""
SHORT=$("$LEXORA" translate --from en --to es "Save the document before closing the window." \
  2>> "$WORK/lexora.log") || SHORT="(failed)"
echo "$SHORT"
if [ "$SHORT" = "(failed)" ] || echo "$SHORT" | grep -qwiE 'save|the|document|before|closing|window'; then
  echo "!! English words left"; FAILED=1
fi
fi

say "What the download host saw"
cat "$WORK/server.log"

say "What the app logged"
cat "$WORK/lexora.log"

if [ "$FAILED" -ne 0 ]; then
  echo "Some translations were not the expected ones." >&2
  exit 1
fi

# Paths as typed from where the demo was started, when they lie below it (a bare name
# gets "./", so that the shell does not look the program up on its path).
here() {
  local relative
  relative=$(realpath --relative-to=. "$1")
  case "$relative" in
    ../*) echo "$1" ;;
    */*) echo "$relative" ;;
    *) echo "./$relative" ;;
  esac
}
say "Ready: the packages are installed in $(here "$LEXORA_DATA_HOME")"
echo "Translate with them (--from and --to: de, en or es; without a text, standard input is"
echo "translated one line at a time):"
echo "  LEXORA_DATA_HOME=$(here "$LEXORA_DATA_HOME") LEXORA_RESOURCE_DIR=$(here "$LEXORA_RESOURCE_DIR") $(here "$LEXORA") translate --from de --to en \"Guten Tag\""
