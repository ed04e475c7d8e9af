#!/usr/bin/env bash
# Installs the Debian 12 packages of one or more groups:
#
#   scripts/install-deps.sh              what `make run` and `make test` need (group "core")
#   scripts/install-deps.sh bench        the benchmarks under bench/ and what they compare
#                                        against or read (`make bench-deps`)
#   scripts/install-deps.sh fuzz         the fuzz targets (`make fuzz-deps`)
#   scripts/install-deps.sh generators   the data the checked-in generators read
#                                        (`make generator-deps`)
#
# Every group but "core" also installs "core". Idempotent: does nothing (not even a
# package-list refresh) when all are present.
set -euo pipefail

core=(
  # toolchain (clang builds the sanitizer tree `make test` runs, in a third less time)
  build-essential cmake ninja-build ccache pkg-config lld clang
  # engine dependencies
  libabsl-dev libprotobuf-dev protobuf-compiler libflatbuffers-dev flatbuffers-compiler
  libicu-dev icu-devtools libre2-dev libfst-dev libsentencepiece-dev libmarisa-dev
  libeigen3-dev libgemmlowp-dev libssl-dev libminizip-dev zlib1g-dev
  # front end
  libcurl4-openssl-dev nlohmann-json3-dev
  # the URL recogniser's public suffixes (ICANN section), compiled in at build time
  publicsuffix
  # open bilingual dictionaries the demo's and the tests' packages are built from
  dict-freedict-deu-eng dict-freedict-eng-deu dict-freedict-eng-spa dict-freedict-spa-eng
  # the dictionaries the packages' English-Spanish lexicon is triangulated from, through
  # German, French, Portuguese and Italian; the spelling dictionary whose affix classes
  # give the Spanish inflected forms, and the English irregular forms
  dict-freedict-deu-spa dict-freedict-spa-deu dict-freedict-fra-spa dict-freedict-por-spa
  dict-freedict-ita-spa dict-freedict-spa-por dict-freedict-eng-fra dict-freedict-fra-eng
  dict-freedict-eng-por dict-freedict-por-eng dict-freedict-eng-ita dict-freedict-ita-eng
  hunspell-es wordnet-base
  # the parallel and monolingual text the packages of `make run` are built from
  # (scripts/build_packages.sh; a test builds a package from a slice of the catalogues):
  # the office suite's Spanish and German message catalogues, manuals in English, Spanish
  # and German (the office suite's help, the system's reference manual, the manuals of the
  # image editor and the circuit designer, and the package manager's in Spanish; the image
  # editor's help wants a browser, and w3m keeps the editor itself out), verse-aligned
  # public-domain Bibles and their reader, a large German-English word list, fortunes in
  # German, Spanish and English
  libreoffice-l10n-es libreoffice-l10n-de libreoffice-help-en-us libreoffice-help-es
  debian-reference-en debian-reference-es aptitude-doc-en aptitude-doc-es w3m gimp-help-en
  gimp-help-es kicad-doc-en kicad-doc-es libreoffice-help-de debian-reference-de gimp-help-de
  kicad-doc-de diatheke sword-text-web sword-text-sparv
  trans-de-en fortunes-de fortunes-es fortunes
  # the packages' build script unpacks what it built; the install benchmark compares
  # against these
  zip unzip
  # tests; the large-corpus recipe's test spreads standard input over workers
  libgtest-dev libgmock-dev parallel
  # the word lists the Korean and Chinese romanisers' tests write their schemes from (the
  # hanja readings, the luna words, the Unihan readings and the library that unpacks them)
  libhangul-data rime-data-luna-pinyin unicode-data libbz2-dev
)

bench=(
  libbenchmark-dev
  # the script converter's benchmark compares against this
  libopencc-data libopencc-dev
  # real Chinese text the script benchmark reads in place (German comes with "core")
  fortunes-zh
  # the hash benchmark compares against this
  libxxhash-dev
  # the translation model's int8 products are compared against these at the same shapes
  libxnnpack-dev libpthreadpool-dev
  # real Hangul readings (hanja.txt) the input engine's trie benchmark looks up, and the
  # double array it compares against
  libhangul-data darts
  # the Korean token decoder's benchmark compares against its input context
  libhangul-dev
  # the words (luna_pinyin.table.txt) the marisa trie benchmark builds its trie of
  rime-data-luna-pinyin
  # the trigram model (and tslminfo, which prints it) the LOUDS n-gram benchmark writes
  # its model from
  sunpinyin-data sunpinyin-utils
  # the Unihan Mandarin readings (and the library that unpacks them) the input engine's
  # Chinese scheme is written from
  unicode-data libbz2-dev
  # the rule-based English-Spanish translator the translation-quality benchmark compares
  # against
  apertium apertium-eng-spa
)

fuzz=(
  # libFuzzer comes with clang, which "core" installs
)

generators=(
  iso-codes unicode-cldr-core unicode-data
  # British and American variant word lists for the spelling list's generator
  scowl
  # Chinese phrase data for the script converter's generator
  libopencc-data libopencc-dev
)

packages=("${core[@]}")
for group in "$@"; do
  case "$group" in
    core) ;;
    bench) packages+=("${bench[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    generators) packages+=("${generators[@]}") ;;
    *)
      echo "install-deps.sh: unknown group $group (core, bench, fuzz, generators)" >&2
      exit 2
      ;;
  esac
done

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
