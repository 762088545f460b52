#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets (fuzz/corpus/<entry>/) from the example analysis
# and the whole-run cases: valid command files, data files and their pairs, plus a few texts
# for the free-format reader. The seeds are kept in the repository; run this again when the
# whole-run cases change. Files of equal content are kept once.
set -euo pipefail
cd "$(dirname "$0")/.."

out=fuzz/corpus
rm -rf "$out"
mkdir -p "$out"/{listio,command_file,data_file,whole_run}

# Keeps a seed unless a seed of the same entry already has its content.
keep() {  # entry name < bytes
  local entry=$1 name=$2 tmp
  tmp=$(mktemp)
  cat > "$tmp"
  local sum
  sum=$(sha1sum < "$tmp" | cut -c1-40)
  if grep -qx "$sum" "$out/.$entry.sums" 2>/dev/null; then
    rm -f "$tmp"
    return
  fi
  echo "$sum" >> "$out/.$entry.sums"
  mv "$tmp" "$out/$entry/$name"
}

# The value of a keyword line of a command file (first such line wins here; fine for seeds).
keyword() { sed -n "s/^ *$2  *//p" "$1" | head -n 1 | tr -d '\r'; }

add_case() {  # name command-file args-file
  local name=$1 cmd=$2 args=$3 dir data numfact options
  dir=$(dirname "$cmd")
  # command_file: byte 0 (data type 1, three variables, two cases), the arguments, the file.
  # With the case's keyboard input after the marker line, for the start-up's prompts.
  {
    printf 'g'
    if [ -f "$args" ]; then paste -sd'|' "$args"; else echo; fi
    cat "$cmd"
    if [ -f "$dir/stdin" ]; then printf '%%%%KEYBOARD%%%%\n'; cat "$dir/stdin"; fi
  } | keep command_file "$name"

  data=$(keyword "$cmd" DATAFILE)
  [ -n "$data" ] && [ -f "$dir/$data" ] || return 0
  numfact=$(keyword "$cmd" NUMFACT)
  [[ "$numfact" =~ ^[0-5]$ ]] || numfact=1
  options=$((3 << 5))
  [ "$(keyword "$cmd" FNAME)" = TARGET ] && options=$((options | 1))
  [ "$(keyword "$cmd" USEORDMAT)" = 1 ] && options=$((options | 4))
  { printf "\\x$(printf %02x "$numfact")\\x$(printf %02x "$options")"; cat "$dir/$data"; } |
    keep data_file "$name"
  { sed 's/^\( *DATAFILE\) .*/\1 data.dat/' "$cmd"; printf '%%%%DATA%%%%\n'; cat "$dir/$data"; } |
    keep whole_run "$name"
}

# The cases, and the cases of group folders (named group_case).
for case in tests/runs/*/ tests/runs/*/*/; do
  case=${case%/}
  [ -f "$case/job.cmd" ] && [ -f "$case/args" ] || continue
  name=${case#tests/runs/}
  add_case "${name//\//_}" "$case/job.cmd" "$case/args"
done

add_case harman24 examples/harman24.cmd /dev/null

# whole_run: cases whose data values are multiplied by extreme magnitudes, so that the runs reach
# values whose squares and products overflow (1e150 to 1e308) or underflow (down to 1e-300), and
# values just inside the bounds of the data file (loadings and targets up to 1e30).
#   scaled NAME CASE FIRST LAST FACTOR: every number of the case's data file on lines FIRST to
#   LAST (0: to the end) multiplied by FACTOR.
scaled() {
  local name=$1 case=tests/runs/$2 first=$3 last=$4 factor=$5 data
  data=$(keyword "$case/job.cmd" DATAFILE)
  {
    sed 's/^\( *DATAFILE\) .*/\1 data.dat/' "$case/job.cmd"
    printf '%%%%DATA%%%%\n'
    awk -v first="$first" -v last="$last" -v factor="$factor" '
      NR >= first && (last == 0 || NR <= last) {
        for (i = 1; i <= NF; ++i) if ($i ~ /^-?[0-9.]+([eEdD][-+]?[0-9]+)?$/) $i = sprintf("%.6g", $i * factor)
      }
      { print }' "$case/$data"
  } | keep whole_run "$name"
}
for f in 1e29 1e150 1e300 1e-160 1e-300; do scaled "loadings_times_$f" data_loading_matrix 8 0 "$f"; done
for f in 1e29 1e-160; do scaled "delta_loadings_times_$f" delta_loading_matrix 8 0 "$f"; done
for f in 1e300 1e-150 1e-300; do scaled "covariances_times_$f" data_covariance_matrix 8 0 "$f"; done
scaled covariance_first_variance_times_1e-300 data_covariance_matrix 8 8 1e-300
for f in 1e150 1e-160 1e-300; do scaled "raw_times_$f" data_raw_cases 8 0 "$f"; done
for f in 1e29 1e154 -1e300; do scaled "target_times_$f" se_target 9 14 "$f"; done

# listio: header (mode, reads) then the text; see fuzz/listio_entry.cc.
header() { printf "$1"; head -c $((32 - $2)) /dev/zero; }
{ header '\x00\x04\x00\x01\x05\x3e' 6; printf "12 2*3.5e-1 'it''s' word/ left"; } | keep listio text_items
{ header '\x00\x03\x01\x02\x00\x02\x3e\x00' 8; printf '"a, b" , ,7 3* -4d2'; } | keep listio text_null_items
{ header '\x01\x06\x02\x03\x00\x01\x3e\x01\x00\x00\x02\x02\x01\x01' 14; printf '145 24\n1\n\nT01 T02  T03\n"multi\nline" 5\n'; } |
  keep listio file_reads
{ header '\x07\x03\x02\x01\x3e\x00\x02\x02\x00\x00' 10; printf 'runs/a.cmd out/b.txt\n\n  x\n'; } | keep listio keyboard_reads
rm -f "$out"/.*.sums
echo "seeds: $(find "$out" -type f | wc -l) files"
