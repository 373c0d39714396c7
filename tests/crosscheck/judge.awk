# Judges one locale's cross-check. Input files, in this order:
#   cases.tsv   id, kind, file names
#   status.tsv  id, Linux qvreg's outcome (done, refused: exit 1 with the files unchanged,
#               failed(code)), the Wine pass's outcome, the outcome of Wine's re-layout,
#               qvreg.exe's outcome, whether qvreg.exe left the same bytes as the Linux qvreg
#               (same or differ), and how often it fell back to the platform's writer
#   read.tsv    path, section, key, Linux store's answer, Wine's answer
#   fallbacks.txt  the ids of the cases in which qvreg.exe is expected to fall back to the
#               platform's writer (the platform reads them otherwise than the store)
#   views.tsv   folder (.../VARIANT/ID), section, key, value as Wine reads TOOLS.INI there, where
#               VARIANT is cases (the file before), linux, wine, base (Wine's re-layout of the
#               file before) or expected (a scenario's file after)
# Variables: w (the locale's folder), locale, acp (Wine's ANSI code page), linux_acp (the one the
# Linux side takes Wine to use). Prints the summary; writes every difference to
# w/differences.tsv: what, id, kind, section, key, detail, folders.

function note(what, id, section, key, detail) {
  bad[what, kind[id]]++
  printf "%s\t%s\t%s\t%s\t%s\t%s\t%s/{cases,linux,wine,base}/%s\n", what, id, kind[id], section, key,
         detail, w, id > differences
}

# Whether an answer ends in a unit only whose low byte the file determines ("\\?XX", see
# EscapeAnswer): an odd count of backslashes before the "?".
function undetermined(v,   at, slashes) {
  if (v !~ /\\\?[0-9A-F][0-9A-F]$/) return 0
  at = length(v) - 3
  for (slashes = 0; at > 0 && substr(v, at, 1) == "\\"; at--) slashes++
  return slashes % 2 == 1
}

# The answer as the Linux store reads it: that unit with the high byte 0, in UTF-8.
function determined(v,   hex, n) {
  hex = substr(v, length(v) - 1)
  n = (index("0123456789ABCDEF", substr(hex, 1, 1)) - 1) * 16 + index("0123456789ABCDEF", substr(hex, 2, 1)) - 1
  return substr(v, 1, length(v) - 4) (n < 128 ? sprintf("%c", n) : sprintf("%c%c", 192 + int(n / 64), 128 + n % 64))
}

function refusal(status) { return status ~ /^refused/ ? "refused" : status }

function seen_in(variant, row) {
  return (variant SUBSEP row) in value ? value[variant, row] : "<absent>"
}

BEGIN {
  differences = w "/differences.tsv"
  printf "" > differences
}

FILENAME ~ /\/cases\.tsv$/ {
  kind[$1] = $2
  ids[++cases] = $1
  kinds[$2]++
  # Wine's choice among several spellings is the file system's directory order, unless one is
  # spelled TOOLS.INI exactly: only then may the Linux side refuse the folder.
  spellings = split($3, name, "/")
  ambiguous[$1] = spellings > 1
  for (i = 1; i <= spellings; i++) if (name[i] == "TOOLS.INI") ambiguous[$1] = 0
  next
}

FILENAME ~ /\/status\.tsv$/ {
  linux_status[$1] = $2
  wine_status[$1] = $3
  base_status[$1] = $4
  exe_status[$1] = $5
  exe_bytes[$1] = $6
  exe_fallbacks[$1] = $7 + 0
  next
}

# The cases the corpus expects qvreg.exe to fall back in: where the platform truly reads the
# file otherwise than the store.
FILENAME ~ /\/fallbacks\.txt$/ {
  expected_fallback[$1] = 1
  next
}

FILENAME ~ /\/read\.tsv$/ {
  n = split($1, part, "/")
  id = part[n - 1]
  queries[kind[id]]++
  all_queries++
  if ($4 != $5) note("read", id, $2, $3, "linux=" $4 "\twine=" $5 "\tfile=" $1)
  next
}

{
  n = split($1, part, "/")
  variant = part[n - 1]
  id = part[n]
  # The IDE finds names without regard to ASCII case; a pass may spell a name otherwise than
  # the file did.
  row = id SUBSEP toupper($2) SUBSEP toupper($3)
  if ((variant SUBSEP row) in value) next  # a later block or line of the same name
  value[variant, row] = $4
  if (variant == "cases" && undetermined($4)) undetermined_case[id] = 1
  rows[row] = 1
  if (variant == "expected") scenario[id] = 1
}

END {
  if (linux_acp != acp) {
    printf "code page\t\t\t\t\tlinux=%s\twine=%s\t%s\n", linux_acp, acp, w > differences
  }
  for (i = 1; i <= cases; i++) {
    id = ids[i]
    linux = linux_status[id]
    platform = wine_status[id]
    if (base_status[id] != "done") note("baseline", id, "", "", "Wine's re-layout " base_status[id])
    if (linux == "refused" || linux == "refused-broken-end") {
      if (kind[id] == "utf16be" || ambiguous[id] || linux == "refused-broken-end") {
        refused[kind[id]]++
      } else {
        note("outcome", id, "", "", "linux=refused\twine=" platform)
      }
      skip[id] = 1
    } else if (linux != platform) {
      note("outcome", id, "", "", "linux=" linux "\twine=" platform)
    }
    if (exe_fallbacks[id] > 0) fallbacks[kind[id]]++
    if (!(id in undetermined_case) && (exe_fallbacks[id] > 0) != (id in expected_fallback)) {
      note("fallback", id, "", "", "qvreg.exe fell back " exe_fallbacks[id] " times" \
           ((id in expected_fallback) ? "" : " where the platform reads as the store does") \
           "\tsee " w "/exe/" id ".out")
    }
    if (id in undetermined_case) {
      # Where the file holds a unit it does not determine, the platform reads that unit
      # otherwise from run to run: qvreg.exe, which holds its decisions against it, may find it
      # disagreeing with itself and refuse, or leave the file to the platform's writer.
      undetermined_count[kind[id]]++
    } else if (refusal(linux) != exe_status[id]) {
      note("exe", id, "", "", "linux=" linux "\texe=" exe_status[id] "\tsee " w "/exe/" id ".out")
    } else if (exe_bytes[id] != "same") {
      note("exe", id, "", "", "qvreg.exe left other bytes than the Linux qvreg")
    }
  }
  for (row in rows) {
    split(row, part, SUBSEP)
    id = part[1]
    if (id in skip) continue
    compared[kind[id]]++
    all_rows++
    before = seen_in("cases", row)
    linux = seen_in("linux", row)
    platform = seen_in("wine", row)
    base = seen_in("base", row)
    detail = "before=" before "\tlinux=" linux "\twine=" platform "\twine re-layout=" base
    if (undetermined(before)) {
      # No platform's pass is a reference for that unit; the Linux pass must keep it as the
      # store reads it.
      undetermined_count[kind[id]]++
      if (linux != determined(before)) note("written", id, part[2], part[3], detail)
      continue
    }
    if (id in scenario) {
      after = seen_in("expected", row)
      # A scenario's expected file is what Wine's pass leaves; where it is not, the fixture is
      # wrong, whatever the Linux side does.
      if (platform != after) note("expectation", id, part[2], part[3], "expected=" after "\t" detail)
      if (linux != after) note("scenario", id, part[2], part[3], "expected=" after "\t" detail)
    }
    if (linux == platform) continue
    # Neither pass changed this value, but Wine's writer, laying the file out anew, made it
    # read otherwise. Only then; where Wine's pass left it otherwise than its re-layout does,
    # the passes decided differently, whatever the Linux side did.
    if (linux == before && platform == base) {
      relayout[kind[id]]++
      printf "%s\t%s\t%s\t%s\t%s\n", id, kind[id], part[2], part[3], detail > (w "/relayout.tsv")
      continue
    }
    note("written", id, part[2], part[3], detail)
  }

  printf "%s (ANSI code page %s, the Linux side's %s): %d cases, %d read queries, %d keys compared after the passes\n",
         locale, acp, linux_acp, cases, all_queries, all_rows
  printf "  %-24s %6s %8s %6s %8s %8s %8s %8s %9s %5s %8s %9s\n", "kind", "cases", "queries", "read",
         "outcome", "written", "scenario", "refused", "re-layout", "exe", "undeterm", "fallbacks"
  sorted = ""
  for (k in kinds) sorted = sorted " " k
  n = split(substr(sorted, 2), names, " ")
  for (i = 1; i <= n; i++) {  # insertion sort: a dozen names
    for (j = i; j > 1 && names[j - 1] > names[j]; j--) {
      t = names[j]; names[j] = names[j - 1]; names[j - 1] = t
    }
  }
  for (i = 1; i <= n; i++) {
    k = names[i]
    printf "  %-24s %6d %8d %6d %8d %8d %8d %8d %9d %5d %8d %9d\n", k, kinds[k], queries[k], bad["read", k],
           bad["outcome", k] + bad["baseline", k], bad["written", k],
           bad["scenario", k] + bad["expectation", k], refused[k], relayout[k],
           bad["exe", k] + bad["fallback", k], undetermined_count[k], fallbacks[k]
    all_fallbacks += fallbacks[k]
  }
  printf "  qvreg.exe fell back to the platform's writer in %d cases (%d expected)\n",
         all_fallbacks + 0, length(expected_fallback)
}
