#!/bin/sh
# Expands a Hunspell dictionary into all its word forms, one a line, in UTF-8.
# Usage: expand-hunspell.sh UNMUNCH DIC AFF OUTPUT
# The .dic/.aff pair is read in the encoding its "SET" line names (ISO8859-1 when absent,
# as Hunspell does); the output is always UTF-8.
set -eu
unmunch="$1"
dic="$2"
aff="$3"
out="$4"

encoding=$(sed -n 's/^SET[[:space:]]\{1,\}\([^[:space:]]\{1,\}\).*/\1/p' "$aff" | head -n 1 | tr -d '\r')
[ -n "$encoding" ] || encoding="ISO8859-1"
case "$(printf '%s' "$encoding" | tr '[:lower:]' '[:upper:]')" in
  UTF-8|UTF8) convert="cat" ;;
  MICROSOFT-CP1251) convert="iconv -f CP1251 -t UTF-8" ;;
  *) convert="iconv -f $encoding -t UTF-8" ;;
esac

tmp="$out.tmp"
# unmunch reports every affix line it parses on stderr; only its exit status matters here.
"$unmunch" "$dic" "$aff" 2>/dev/null > "$tmp.raw"
$convert < "$tmp.raw" > "$tmp"
rm -f "$tmp.raw"
mv -f "$tmp" "$out"
