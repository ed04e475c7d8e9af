#!/usr/bin/env bash
# Installs every Debian 12 package the project builds, tests or generates data with.
# Idempotent: does nothing (not even a package-list refresh) when all are present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang
  # engine dependencies
  libabsl-dev libprotobuf-dev protobuf-compiler libflatbuffers-dev flatbuffers-compiler
  libicu-dev icu-devtools libre2-dev libfst-dev libsentencepiece-dev libmarisa-dev
  libeigen3-dev libgemmlowp-dev libssl-dev libminizip-dev zlib1g-dev
  # front end
  libcurl4-openssl-dev nlohmann-json3-dev
  # benchmarks compare against these tools
  unzip
  # the demo packs its language package with this
  zip
  # data the generators read
  iso-codes unicode-cldr-core unicode-data
  # British and American variant word lists for the spelling list's generator
  scowl
  # the URL recogniser's public suffixes (ICANN section), compiled in at build time
  publicsuffix
  # Chinese phrase data for the script converter's generator; the benchmark compares against it
  libopencc-data libopencc-dev
  # open bilingual dictionaries the demo's and the tests' packages are built from
  dict-freedict-deu-eng dict-freedict-eng-deu dict-freedict-eng-spa dict-freedict-spa-eng
  # real German and Chinese text the sentence and script benchmarks read in place
  fortunes-de fortunes-zh
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # benchmark comparison only
  libxxhash-dev
  # real Hangul readings (hanja.txt) the input engine's trie benchmark looks up
  libhangul-data
  # the translation-quality benchmark: verse-aligned public-domain Bibles, their reader, and
  # the rule-based English-Spanish translator it compares against
  diatheke sword-text-web sword-text-sparv apertium apertium-eng-spa
  # the parallel and monolingual text the packages of `make run` are built from
  # (scripts/build_packages.sh): the office suite's Spanish and German message catalogues,
  # a large German-English word list, fortunes in Spanish and English
  libreoffice-l10n-es libreoffice-l10n-de trans-de-en fortunes-es fortunes
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
