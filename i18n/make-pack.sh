#!/bin/sh
# Turns a pack's UTF-8 source into the form the program carries: UTF-16LE behind the
# byte-order mark FF FE, lines ending in CR LF. Usage: make-pack.sh SOURCE.ini OUTPUT
set -eu
{
  printf '\377\376'
  sed 's/\r*$/\r/' "$1" | iconv -f UTF-8 -t UTF-16LE
} > "$2.tmp"
mv "$2.tmp" "$2"
