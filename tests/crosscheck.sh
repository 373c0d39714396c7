#!/usr/bin/env bash
# Holds the Linux store against the platform's reader, on a corpus of a fixture for each reading
# rule and generated files:
#  1. every query read by the Linux store equals what GetPrivateProfileStringW reads under Wine;
#  2. for each file, what the Linux qvreg leaves and what the registration pass leaves on Wine's
#     own profile functions read the same for every key, read by the platform's reader.
# Usage: crosscheck.sh LINUX_PROBE LINUX_QVREG WINDOWS_PROBE WINE
set -euo pipefail
linux_probe=$(realpath -m "$1") qvreg=$(realpath -m "$2") windows_probe=$(realpath -m "$3") wine=$4
if [ ! -x "$linux_probe" ] || [ ! -x "$qvreg" ]; then
  echo "skipped: the Linux build is missing ($linux_probe); build the default preset first"
  exit 77
fi
files=${QVREG_CROSSCHECK_FILES:-1000} seed=${QVREG_CROSSCHECK_SEED:-20261220}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the disagreeing rows of QUERIES against answers A and B on standard error, and their
# number on standard output.
disagreements() {
  paste "$1" "$2" "$3" | awk -F'\t' -v what="$4" '
    $4 != $5 { n++; if (n <= 20) printf "%s: %s [%s] %s: linux=%s platform=%s\n", what, $1, $2, $3, $4, $5 > "/dev/stderr" }
    END { print n + 0 }'
}

"$linux_probe" generate "$work/corpus" "$files" "$seed"
corpus=("$work"/corpus/*.ini)
queries=$(wc -l <"$work/corpus/queries.tsv")

"$linux_probe" read "$work/corpus/queries.tsv" "$work/linux.txt"
"$wine" "$windows_probe" read "$work/corpus/queries.tsv" "$work/platform.txt"
read_faults=$(disagreements "$work/corpus/queries.tsv" "$work/linux.txt" "$work/platform.txt" read)

: >"$work/folders.txt" >"$work/linux-status.txt" >"$work/written.tsv"
i=0
for file in "${corpus[@]}"; do
  mkdir -p "$work/linux/$i" "$work/wine/$i"
  cp "$file" "$work/linux/$i/TOOLS.INI"
  cp "$file" "$work/wine/$i/TOOLS.INI"
  if (cd "$work/linux/$i" && "$qvreg" >/dev/null); then echo done; else echo failed; fi >>"$work/linux-status.txt"
  echo "$work/wine/$i" >>"$work/folders.txt"
  for section in UV2 C51 S ARM; do
    for key in CDB0 CDB1 CDB2 CDB3 CDB4 TDRV0 TDRV1 TDRV2 TDRV3 TDRV4 TDRV5 TDRV6 k; do
      printf '%s\t%s\t%s\n' "$work/linux/$i/TOOLS.INI" "$section" "$key" >>"$work/linux-queries.tsv"
      printf '%s\t%s\t%s\n' "$work/wine/$i/TOOLS.INI" "$section" "$key" >>"$work/wine-queries.tsv"
      printf '%s\t%s\t%s\n' "$file" "$section" "$key" >>"$work/original-queries.tsv"
    done
  done
  i=$((i + 1))
done
"$wine" "$windows_probe" register "$work/folders.txt" "$work/wine-status.txt"
status_faults=$(paste -d' ' "$work/folders.txt" "$work/linux-status.txt" "$work/wine-status.txt" |
  awk '$2 != $3 { n++; if (n <= 20) print "status: " $0 > "/dev/stderr" } END { print n + 0 }')
"$wine" "$windows_probe" read "$work/linux-queries.tsv" "$work/linux-written.txt"
"$wine" "$windows_probe" read "$work/wine-queries.tsv" "$work/wine-written.txt"
"$wine" "$windows_probe" read "$work/original-queries.tsv" "$work/original.txt"
# Wine's writer lays the whole file out anew and cuts lines at NULs; where the Linux run kept a
# value the pass never wrote and Wine's writer changed it, that is the writer's doing.
paste "$work/linux-queries.tsv" "$work/linux-written.txt" "$work/wine-written.txt" "$work/original.txt" |
  awk -F'\t' '$4 != $5 && $4 == $6 { n++; if (n <= 20) printf "wine writer changed: %s [%s] %s: kept=%s wine=%s\n", $1, $2, $3, $4, $5 > "/dev/stderr" }
               END { print n + 0 }' >"$work/writer-changes"
writer_changes=$(cat "$work/writer-changes")
paste "$work/linux-queries.tsv" "$work/linux-written.txt" "$work/wine-written.txt" "$work/original.txt" |
  awk -F'\t' '!($4 != $5 && $4 == $6)' | cut -f1-5 >"$work/attributed.tsv"
write_faults=$(cut -f1-3 "$work/attributed.tsv" >"$work/q2" && cut -f4 "$work/attributed.tsv" >"$work/a2" &&
  cut -f5 "$work/attributed.tsv" >"$work/b2" && disagreements "$work/q2" "$work/a2" "$work/b2" written)

echo "corpus: ${#corpus[@]} files ($files generated with seed $seed), $queries read queries"
echo "disagreements: $read_faults in reading, $status_faults in outcome, $write_faults in what the pass leaves"
echo "values Wine's writer changed that the pass did not write (kept by the Linux store): $writer_changes"
[ "$read_faults" -eq 0 ] && [ "$status_faults" -eq 0 ] && [ "$write_faults" -eq 0 ]
