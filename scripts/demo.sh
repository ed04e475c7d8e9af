#!/bin/bash
# The main demo: builds a small German-English language package with the project's own
# dictionary writer, serves it from a download host on 127.0.0.1 and drives the app
# through download, verify, unzip, load and a few translations, as a user would see it.
#
#   scripts/demo.sh [BUILD_DIR]
#
# Everything lives in a fresh temporary directory that is removed at the end, so the
# demo can be run any number of times.
set -euo pipefail

BUILD_DIR=$(cd "${1:-build}" && pwd)
LEXORA="$BUILD_DIR/app/lexora"
WRITER="$BUILD_DIR/tools/merged_dict_writer/merged_dict_writer"
SERVER="$BUILD_DIR/tools/edge_server/edge_server"
REVISION=1

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lexora-demo.XXXXXX")
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

say() { printf '\n== %s\n' "$*"; }

say "Writing the de-en package"
mkdir -p "$WORK/package/dict.de_en_25"
# Each entry answers a whole input of one word (the whole-input cost, 4088).
cat > "$WORK/words.tsv" <<'WORDS'
Haus	house	4088
Hund	dog	4088
Katze	cat	4088
Baum	tree	4088
Buch	book	4088
Wasser	water	4088
Brot	bread	4088
Milch	milk	4088
Apfel	apple	4088
Stadt	city	4088
Straße	street	4088
Schule	school	4088
Freund	friend	4088
Sonne	sun	4088
Mond	moon	4088
Himmel	sky	4088
Tisch	table	4088
Stuhl	chair	4088
Fenster	window	4088
Tür	door	4088
Auto	car	4088
Zug	train	4088
Flughafen	airport	4088
Bahnhof	station	4088
Danke	thanks	4088
Bitte	please	4088
Hallo	hello	4088
Tschüss	bye	4088
Ja	yes	4088
Nein	no	4088
Morgen	tomorrow	4088
Heute	today	4088
Gestern	yesterday	4088
Zeit	time	4088
Arbeit	work	4088
Käse	cheese	4088
Blume	flower	4088
Vogel	bird	4088
Fisch	fish	4088
Berg	mountain	4088
WORDS
DICT="$WORK/package/dict.de_en_25/merged_dict_de_en_25"
"$WRITER" de en "$WORK/words.tsv" "${DICT}_both.bin"
cp "${DICT}_both.bin" "${DICT}_from_de.bin"
cp "${DICT}_both.bin" "${DICT}_update.bin"
ZIP_DIR="$WORK/www/edgedl/translate/offline/v5/high/r$REVISION"
mkdir -p "$ZIP_DIR"
(cd "$WORK/package" && zip -q -r "$ZIP_DIR/de_en.zip" dict.de_en_25)
HASH=$(sha256sum "$ZIP_DIR/de_en.zip" | cut -d' ' -f1)
SIZE=$(stat -c %s "$ZIP_DIR/de_en.zip")
echo "de_en.zip: $(wc -l < "$WORK/words.tsv") entries, $SIZE bytes, SHA-256 $HASH"

say "Writing the profile table"
mkdir -p "$WORK/resources/LexoraTranslate_resource.bundle"
printf '{"PKG_HIGH": {"de_en": {"RV": %s, "HASH": "%s", "SZ": %s}}}\n' "$REVISION" "$HASH" "$SIZE" \
  > "$WORK/resources/LexoraTranslate_resource.bundle/profiles_r29.json"
cat "$WORK/resources/LexoraTranslate_resource.bundle/profiles_r29.json"

say "Starting the download host on 127.0.0.1"
mkfifo "$WORK/port"
"$SERVER" "$WORK/www" > "$WORK/port" 2> "$WORK/server.log" &
SERVER_PID=$!
read -r PORT < "$WORK/port"
HOST="http://127.0.0.1:$PORT/"
echo "serving $HOST"

export LEXORA_EDGE_DOWNLOAD_HOST="$HOST"
export LEXORA_ORIGIN_DOWNLOAD_HOST="$HOST"
export LEXORA_DATA_HOME="$WORK/data"
export LEXORA_RESOURCE_DIR="$WORK/resources"
mkdir -p "$LEXORA_DATA_HOME"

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
    case "$line" in *"\"id\":$id,"*|*"\"id\":$id}"*|*"\"id\": $id,"*|*"\"id\": $id}"*) return 0 ;; esac
  done
  echo "no answer to call $id" >&2
  return 1
}

say "Downloading, verifying, unzipping and installing de-en"
call 1 '{"id": 1, "plugin": "Translate", "method": "downloadModelIfNeeded", "options": {"source": "de", "target": "en"}}'
call 2 '{"id": 2, "plugin": "Translate", "method": "downloadedModels", "options": {}}'

say "Translating"
id=3
for text in Haus Katze "Tür" "Käse" Danke "Guten Tag"; do
  call $id "{\"id\": $id, \"plugin\": \"Translate\", \"method\": \"translate\", \"options\": {\"source\": \"de\", \"target\": \"en\", \"text\": \"$text\"}}"
  id=$((id + 1))
done

exec 3>&-
wait "$LEXORA_PID" || true
exec 4<&-

say "What the download host saw"
cat "$WORK/server.log"

say "What the app logged"
cat "$WORK/lexora.log"
