#!/usr/bin/env bash
# Builds an English-Spanish side package whose en => es road is an exported trained model
# (beside the open dictionaries), for scoring a model that the shipped package does not
# carry, and translates a sentence with it through the app.
#
#   tools/nmt_training/side_package.sh MODEL_DIR [SENTENCE]
#
# BUILD_DIR (default build) holds the package builder, the download host and the app.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
model=$(cd "$1" && pwd)
sentence=${2:-"And God said, Let there be light: and there was light."}
work=$(mktemp -d "${TMPDIR:-/tmp}/lexora-side.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
www="$work/www/edgedl/translate/offline/v5/high/r1"
mkdir -p "$www" "$work/resources/LexoraTranslate_resource.bundle" "$work/data"
entry=$("$build/tools/package_builder/package_builder" --languages en,es \
  --forward /usr/share/dictd/freedict-eng-spa --backward /usr/share/dictd/freedict-spa-eng \
  --neural-model "$model" --out "$www")
printf '{"PKG_HIGH": {%s}}\n' "$entry" \
  > "$work/resources/LexoraTranslate_resource.bundle/profiles_r29.json"
mkfifo "$work/port"
"$build/tools/edge_server/edge_server" "$work/www" > "$work/port" 2> "$work/server.log" &
server_pid=$!
read -r port < "$work/port"
export LEXORA_EDGE_DOWNLOAD_HOST="http://127.0.0.1:$port/"
export LEXORA_ORIGIN_DOWNLOAD_HOST="$LEXORA_EDGE_DOWNLOAD_HOST"
export LEXORA_DATA_HOME="$work/data" LEXORA_RESOURCE_DIR="$work/resources"
"$build/app/lexora" download --language es
"$build/app/lexora" translate --from en --to es -v "$sentence"
