#!/bin/sh
# The Debian packages tools/nmt_training runs on, under /usr/bin/python3.
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get install -y --no-install-recommends python3-torch python3-sentencepiece \
  python3-numpy libopenblas0-openmp diatheke sword-text-web sword-text-sparv
