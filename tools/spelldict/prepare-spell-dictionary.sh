#!/bin/sh
# Prepares one Hunspell dictionary for the program's "dictionaries" folder.
# Usage: prepare-spell-dictionary.sh ORDER_TOOL IN.aff IN.dic OUT.aff OUT.dic [FREQ.tsv]
# The engine reads both files as UTF-8: a pair whose "SET" line names another encoding is
# converted (and its SET line rewritten); a UTF-8 pair is copied as it is. The .dic is then
# written in frequency order by ORDER_TOOL.
set -eu
tool="$1"
aff="$2"
dic="$3"
out_aff="$4"
out_dic="$5"
freq="${6:-}"

encoding=$(sed -n 's/^SET[[:space:]]\{1,\}\([^[:space:]]\{1,\}\).*/\1/p' "$aff" | head -n 1 | tr -d '\r')
[ -n "$encoding" ] || encoding="ISO8859-1"
tmp_dic="$out_dic.utf8"
case "$(printf '%s' "$encoding" | tr '[:lower:]' '[:upper:]')" in
  UTF-8|UTF8)
    cp "$aff" "$out_aff.tmp"
    cp "$dic" "$tmp_dic"
    ;;
  *)
    from="$encoding"
    [ "$(printf '%s' "$encoding" | tr '[:lower:]' '[:upper:]')" = "MICROSOFT-CP1251" ] && from="CP1251"
    echo "spelldict: $(basename "$aff") declares SET $encoding; converting the copy to UTF-8"
    iconv -f "$from" -t UTF-8 < "$aff" | sed 's/^SET[[:space:]].*/SET UTF-8/' > "$out_aff.tmp"
    iconv -f "$from" -t UTF-8 < "$dic" > "$tmp_dic"
    ;;
esac
if [ -n "$freq" ] && [ -f "$freq" ]; then
  "$tool" "$tmp_dic" "$out_dic.tmp" "$freq"
else
  "$tool" "$tmp_dic" "$out_dic.tmp"
fi
rm -f "$tmp_dic"
mv -f "$out_aff.tmp" "$out_aff"
mv -f "$out_dic.tmp" "$out_dic"
