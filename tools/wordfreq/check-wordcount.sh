#!/bin/sh
# Runs the word counter over the sample manual page and text and compares what it writes
# with the expected files. Usage: check-wordcount.sh TOOL TESTDATA WORKDIR
set -eu
tool="$1"
data="$2"
work="$3"
mkdir -p "$work"
"$tool" --lang ru --tsv "$work/ru.tsv" --text "$work/ru-text.txt" \
  --plain "$data/sample.txt" --man "$data/sample.7"
diff -u "$data/expected.tsv" "$work/ru.tsv"
diff -u "$data/expected-text.txt" "$work/ru-text.txt"
# A file that cannot be read is an error, not an empty count.
if "$tool" --lang ru --tsv "$work/x.tsv" --text "$work/x.txt" --plain "$data/missing.txt" 2>/dev/null; then
  echo "a missing input was not reported" >&2
  exit 1
fi
