#!/usr/bin/env bash
# What qvreg.exe does under Wine when the machine works against it, in ways only the Linux side
# can arrange: the process killed, the disk full, the file immutable, the folder holding several
# spellings, the Linux build at work on the same file. Runs in the tests' Wine prefix, in a
# folder of its own under drive C.
#
# Usage: faults_win.sh CHECK EXE [ARGUMENTS]
#   kill EXE ROUNDS [measure]   SIGKILL at uniform moments of a run on a 2,000-entry file, and
#                               right after its first write to a file: the file must be the old
#                               or the new one every time, and the next run must complete, with
#                               nothing left beside the file. `measure` prints the counts and
#                               passes whatever they are (for the landed build's figures).
#   full-disk EXE [measure]     (root) a tmpfs with little room: exit 1, the file intact,
#                               nothing left.
#   immutable EXE [measure]     (root) an immutable file: exit 0 where it is registered already,
#                               exit 1 and unchanged where it needs a change.
#   append-only EXE             (root) an append-only folder (chattr +a), where whatever a run
#                               makes stays: every run refuses at once, naming the flag, and
#                               makes nothing but the lock file and the file that tells; once the
#                               flag is cleared the next run completes and leaves nothing.
#   held-read-only EXE          (root) a live run's lock file that this run may not open for
#                               writing (immutable, no write permission): it is waited for and
#                               named as held, never called left over.
#   spellings EXE               several spellings of TOOLS.INI in one folder.
#   access EXE                  a Unix mode (and, as root, an owner) that a new file would not
#                               get is kept by writing the file in place; one it would get lets
#                               a new file replace it.
#   kill-in-place EXE           SIGKILL at each of the first writes of a run that rewrites the
#                               file in place (a Unix mode a new file would not get): the next run
#                               must leave the new file whole, the mode kept, nothing beside it.
#   save-by-rename EXE ROUNDS   another program saves by rename while the run is held at its last
#                               look at the file's bytes before it replaces the file: the save must
#                               be kept and the run must end with it and its own entries.
#   both-builds EXE LINUX_QVREG runs of both builds on one file take turns; exit 77 (skipped)
#                               where the Linux build does not take the lock qvreg.exe takes.
#   plants EXE                  a link (to a file outside the prefix, to TOOLS.INI, to nothing)
#                               or a folder under each name of the run's own files: nothing is
#                               deleted, written or created through it, the run refuses at once
#                               and names it, and once it is gone the next run completes.
#   dangling EXE                TOOLS.INI a link to nothing: refused, as the Linux build does.
#   leftovers EXE               what a killed run of either build leaves (the witness a second
#                               name of the file, read-only files among them): the next run
#                               clears all of it and replaces the file, which keeps one name.
#   held EXE HOLDER             the file held open without sharing its removal for 3.5 s during
#                               a run: whatever the run's outcome, nothing of it stays.
#   file-size-limit EXE         a file size limit (ulimit -f) smaller than the new file: Wine
#                               lets SIGXFSZ kill the process (exit 153, no message; nothing in
#                               a Win32 program learns the limit), the file stays the old one,
#                               and the next run without the limit completes and clears it all.
#   windows-links EXE           a working folder (or -C) that is a Unix link in the prefix to
#                               the Windows folder or its system folder: refused as those are,
#                               and no TOOLS.INI made there.
#   removed-folder EXE          a working folder removed before the start (a 32-bit Wine then
#                               gives it a relative name of its own, a 64-bit one starts the
#                               process in the Windows folder): refused, every path named in
#                               full; -C to a folder by its full path still completes.
#   long-paths EXE              folders whose full path is 240 to 258 characters long (at 259
#                               and more Wine cannot start a process there): every run completes
#                               and leaves nothing beside the file.
set -uo pipefail
check=$1 exe=$(realpath "$2")
shift 2
wine=${QVREG_WINE:-wine}
export WINEDEBUG=${WINEDEBUG:--all}
[ -n "${WINEPREFIX:-}" ] || { echo "faults_win.sh: WINEPREFIX is not set" >&2; exit 2; }

# A Wine that cannot run the program (a 32-bit one, without Wine's 32-bit half) exits 0 having
# done nothing, which checks of files left as they were would take for a pass.
version=$(cd / && "$wine" "$exe" --version 2>&1 | tr -d '\r') || true
[[ $version == "qvreg "* ]] || { echo "faults_win.sh: Wine does not run $exe: --version printed '$version'" >&2; exit 1; }

work=$(mktemp -d "$WINEPREFIX/drive_c/qvreg-faults.XXXXXX")
mounted=""
cleanup() {
  [ -z "$mounted" ] || umount "$mounted" 2>/dev/null
  chattr -R -ia "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# IDE drivers TDRV0 .. TDRV<n - 1>: about 100 bytes an entry.
entries_file() {
  printf '[UV2]\r\nCDB0=UV4\\C51.CDB("Generic 8051 Devices")\r\n\r\n[C51]\r\n'
  for ((i = 0; i < $1; i++)); do
    printf 'TDRV%d=BIN\\DRIVER%d.DLL ("An IDE driver of the usual length, number %d")\r\n' \
      "$i" "$i" "$i"
  done
}

run_exe() {
  local dir=$1
  shift
  (cd "$dir" && "$wine" "$exe" "$@" >"$dir.out" 2>&1)
}

# What the folder holds beyond TOOLS.INI.
leftovers() { (cd "$1" && ls -A | grep -v -x 'TOOLS.INI'); }

database_registered() {
  grep -q 'CDB[0-9]*=C51\\Quorvine\\CDB\\QV.CDB("Quorvine MCU Database")' "$1"
}
driver_registered() { grep -q 'TDRV[0-9]*=Quorvine\\BIN\\QV-PROBE.dll("QV-PROBE Driver")' "$1"; }

# old, new, missing, empty, partial (one of the two entries written) or torn (anything else).
state_of() {
  local file=$1 old=$2 new=$3 db=0 drv=0
  if [ ! -e "$file" ]; then
    echo missing
  elif cmp -s "$file" "$old"; then
    echo old
  elif cmp -s "$file" "$new"; then
    echo new
  elif [ ! -s "$file" ]; then
    echo empty
  else
    database_registered "$file" && db=1
    driver_registered "$file" && drv=1
    if [ "$db" != "$drv" ]; then echo partial; else echo torn; fi
  fi
}

# A Wine process killed in the first moments of its start can leave a half-started process of its
# own that waits for it for ever, and that keeps the prefix's server alive, and with the server the
# output of every test started beside it (CTest then waits for that output to end). Whatever still
# runs in the folder once the killed run is gone goes too.
end_what_the_kill_left() {
  local folder proc
  folder=$(readlink -f "$1")
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/cwd" 2>/dev/null)" = "$folder" ] && kill -KILL "${proc#/proc/}" 2>/dev/null
  done
  return 0
}

check_kill() {
  local rounds=$1 measure=${2:-}
  local dir=$work/kill old=$work/old.ini new=$work/new.ini
  mkdir -p "$dir"
  entries_file 2000 >"$old"
  cp "$old" "$dir/TOOLS.INI"
  run_exe "$dir" && database_registered "$dir/TOOLS.INI" && driver_registered "$dir/TOOLS.INI" ||
    { fail "the run without a kill did not register: $(cat "$dir.out")"; return; }
  cp "$dir/TOOLS.INI" "$new"
  # A run's length, for the uniform moments: the slowest of a few.
  local longest=0 start end took
  for _ in 1 2 3; do
    cp "$old" "$dir/TOOLS.INI"
    start=$(date +%s%N)
    run_exe "$dir"
    end=$(date +%s%N)
    took=$(((end - start) / 1000000))
    [ "$took" -le "$longest" ] || longest=$took
  done
  [ "$longest" -le 999 ] || longest=999
  local mode round pid state
  for mode in uniform first-write; do
    declare -A count=()
    local next_failed=0 left=0
    for ((round = 0; round < rounds; round++)); do
      cp "$old" "$dir/TOOLS.INI"
      if [ "$mode" = uniform ]; then
        { (cd "$dir" && exec "$wine" "$exe" >/dev/null 2>&1) &
          pid=$!
          sleep "$(printf '0.%03d' $((RANDOM % (longest + 1))))"
          kill -KILL "$pid" 2>/dev/null
          wait "$pid"; } 2>/dev/null
      else
        # Killed right after its first write to the file or to the new file beside it: at the
        # second write, or at the flush that follows a file written in one write (strace counts
        # each call on its own).
        { (cd "$dir" && exec strace -f -qq -o /dev/null -P "$dir/TOOLS.INI" \
          -P "$dir/.qvreg-TOOLS.INI.new" -e trace=write,pwrite64,writev,fsync,fdatasync \
          -e inject=write,pwrite64,writev:signal=SIGKILL:when=2 \
          -e inject=fsync,fdatasync:signal=SIGKILL:when=1 "$wine" "$exe" >/dev/null 2>&1); } \
          2>/dev/null
      fi
      end_what_the_kill_left "$dir"
      state=$(state_of "$dir/TOOLS.INI" "$old" "$new")
      count[$state]=$((${count[$state]:-0} + 1))
      [ -z "$measure" ] || continue
      [ "$state" = old ] || [ "$state" = new ] || fail "$mode kill, round $round: the file is $state"
      if ! run_exe "$dir" || ! cmp -s "$dir/TOOLS.INI" "$new"; then
        next_failed=$((next_failed + 1))
        fail "$mode kill, round $round: the next run did not complete: $(cat "$dir.out")"
      fi
      if [ -n "$(leftovers "$dir")" ]; then
        left=$((left + 1))
        fail "$mode kill, round $round: left beside the file: $(leftovers "$dir" | tr '\n' ' ')"
      fi
      rm -f "$dir"/.qvreg-*
    done
    local summary="" s
    for s in old new missing empty partial torn; do summary+=" $s ${count[$s]:-0},"; done
    local after="; the next run failed $next_failed times, left files $left times"
    [ -z "$measure" ] || after=" (measured only)"
    echo "$(basename "$exe") killed at $mode moments, $rounds rounds, $(wc -c <"$old") bytes:" \
      "${summary%,}$after"
    unset count
  done
}

check_kill_in_place() {
  local dir=$work/in-place old=$work/old.ini new=$work/new.ini when state after torn=0
  command -v strace >/dev/null || { echo "faults_win.sh: strace is missing"; exit 77; }
  mkdir -p "$dir"
  entries_file 50 >"$old"
  cp "$old" "$dir/TOOLS.INI"
  chmod 600 "$dir/TOOLS.INI"
  run_exe "$dir" || { fail "the run without a kill failed: $(cat "$dir.out")"; return; }
  cp "$dir/TOOLS.INI" "$new"
  for when in 1 2 3 4; do
    cp "$old" "$dir/TOOLS.INI"
    chmod 600 "$dir/TOOLS.INI"
    # The prefix's server and services started outside strace, which would wait for them.
    "$wine" "$exe" --version >/dev/null 2>&1
    (cd "$dir" && exec strace -f -qq -o /dev/null -P "$dir/TOOLS.INI" \
      -e trace=write,pwrite64,writev -e inject=write,pwrite64,writev:signal=SIGKILL:when="$when" \
      "$wine" "$exe" >/dev/null 2>&1) 2>/dev/null
    state=$(state_of "$dir/TOOLS.INI" "$old" "$new")
    [ "$state" = old ] || [ "$state" = new ] || torn=$((torn + 1))
    run_exe "$dir"
    after=$(state_of "$dir/TOOLS.INI" "$old" "$new")
    [ "$after" = new ] || fail "killed at write $when ($state): the next run left the file $after: $(cat "$dir.out")"
    [ "$(stat -c %a "$dir/TOOLS.INI")" = 600 ] || fail "killed at write $when: mode $(stat -c %a "$dir/TOOLS.INI")"
    [ -z "$(leftovers "$dir")" ] || fail "killed at write $when: left $(leftovers "$dir" | tr '\n' ' ')"
  done
  echo "$(basename "$exe") killed at its first 4 writes in place: torn $torn times; then $failures failures"
}

mount_small() {
  [ "$(id -u)" = 0 ] || { echo "faults_win.sh: $check needs root (mount)"; exit 77; }
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2" tmpfs "$1" || { echo "faults_win.sh: cannot mount a tmpfs"; exit 77; }
  mounted=$1
}

check_full_disk() {
  local measure=${1:-}
  local dir=$work/full old=$work/old.ini free code size
  entries_file 600 >"$old"
  mount_small "$dir" 256k
  cp "$old" "$dir/TOOLS.INI"
  # Room for the old file only: no new one can be written whole.
  free=$(df --output=avail -B1 "$dir" | tail -n 1)
  head -c $((free - 8192)) /dev/zero >"$dir/filler" 2>/dev/null
  run_exe "$dir"
  code=$?
  size=$(wc -c <"$dir/TOOLS.INI")
  echo "$(basename "$exe") on a full disk: exit $code, the file" \
    "$(cmp -s "$dir/TOOLS.INI" "$old" && echo intact || echo "changed ($size of $(wc -c <"$old") bytes)")," \
    "left beside it: [$(leftovers "$dir" | grep -v -x filler | tr '\n' ' ')]"
  echo "  $(head -c 300 "$dir.out")"
  [ -z "$measure" ] || return
  [ "$code" = 1 ] || fail "a full disk exited $code"
  cmp -s "$dir/TOOLS.INI" "$old" || fail "a full disk changed the file"
  [ -z "$(leftovers "$dir" | grep -v -x filler)" ] || fail "a full disk left files behind"
}

# A record of a rewrite in place that another user planted in a folder everyone may write (with
# the sticky bit, so that they may not touch the file itself), crafted so that the file reads as a
# rewrite that a kill cut short: its "old bytes" must never reach the file.
check_planted_undo() {
  [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 ||
    { echo "faults_win.sh: planted-undo needs root and the user nobody"; exit 77; }
  local dir=$work/planted-undo record=$work/record size planted
  mkdir -p "$dir"
  chmod 1777 "$dir"
  entries_file 10 >"$dir/TOOLS.INI"
  chmod 0644 "$dir/TOOLS.INI"
  size=$(stat -c %s "$dir/TOOLS.INI")
  planted=$'[C51]\r\nTDRV0=EVIL\\PLANTED.DLL("planted")\r\n'
  # "Old bytes": the planted text, padded to the file's size, ending as the file ends; "new bytes":
  # the file with its last byte changed. The file then matches the two at every place.
  {
    printf 'qvreg in-place rewrite 1\n%s\n%s\n' "$size" "$size"
    printf '%s' "$planted"
    head -c $((size - ${#planted} - 1)) /dev/zero | tr '\0' ';'
    tail -c 1 "$dir/TOOLS.INI"
    head -c $((size - 1)) "$dir/TOOLS.INI"
    printf 'X\nend\n'
  } >"$record"
  # As if nobody had made it there.
  cp "$record" "$dir/.qvreg-TOOLS.INI.undo" && chown nobody "$dir/.qvreg-TOOLS.INI.undo" ||
    { fail "cannot plant the record"; return; }
  run_exe "$dir" || fail "the run with a planted record failed: $(cat "$dir.out")"
  ! grep -q PLANTED "$dir/TOOLS.INI" || fail "a record another user planted was put into the file"
  driver_registered "$dir/TOOLS.INI" || fail "the run with a planted record did not register"
}

check_immutable() {
  local measure=${1:-}
  [ "$(id -u)" = 0 ] || { echo "faults_win.sh: immutable needs root (chattr)"; exit 77; }
  local dir=$work/immutable old=$work/old.ini new=$work/new.ini name file code want
  mkdir -p "$dir"
  entries_file 10 >"$old"
  cp "$old" "$dir/TOOLS.INI"
  run_exe "$dir" && driver_registered "$dir/TOOLS.INI" ||
    { fail "the run on a plain file did not register: $(cat "$dir.out")"; return; }
  cp "$dir/TOOLS.INI" "$new"
  for name in registered unregistered; do
    if [ "$name" = registered ]; then file=$new want=0; else file=$old want=1; fi
    cp "$file" "$dir/TOOLS.INI"
    chattr +i "$dir/TOOLS.INI" || { echo "faults_win.sh: the file system has no immutable flag"; exit 77; }
    run_exe "$dir"
    code=$?
    chattr -i "$dir/TOOLS.INI"
    echo "$(basename "$exe") on an immutable $name file: exit $code, the file" \
      "$(cmp -s "$dir/TOOLS.INI" "$file" && echo unchanged || echo changed)"
    [ -z "$measure" ] || continue
    [ "$code" = "$want" ] || fail "an immutable $name file exited $code: $(cat "$dir.out")"
    # Said as the Linux build says it, at once: no other program holds it.
    [ "$want" = 0 ] || grep -q "may not be written" "$dir.out" ||
      fail "an immutable $name file: the message does not say that it may not be written: $(cat "$dir.out")"
    cmp -s "$dir/TOOLS.INI" "$file" || fail "an immutable $name file changed"
    [ -z "$(leftovers "$dir")" ] || fail "left beside an immutable file: $(leftovers "$dir" | tr '\n' ' ')"
  done
}

# Wine lets a Win32 program see nothing of the flag; a removal there even reports success.
check_append_only() {
  [ "$(id -u)" = 0 ] || { echo "faults_win.sh: append-only needs root (chattr)"; exit 77; }
  local dir=$work/flagged old=$work/old.ini new=$work/new.ini name file run code left
  mkdir -p "$dir"
  entries_file 10 >"$old"
  cp "$old" "$dir/TOOLS.INI"
  run_exe "$dir" && driver_registered "$dir/TOOLS.INI" ||
    { fail "the run in a plain folder did not register: $(cat "$dir.out")"; return; }
  cp "$dir/TOOLS.INI" "$new"
  for name in unregistered registered; do
    if [ "$name" = registered ]; then file=$new; else file=$old; fi
    cp "$file" "$dir/TOOLS.INI"
    chattr +a "$dir" || { echo "faults_win.sh: the file system has no append-only flag"; exit 77; }
    for run in 1 2 3; do
      run_exe "$dir"
      code=$?
      [ "$code" = 1 ] || fail "$name file, run $run in an append-only folder: exit $code: $(cat "$dir.out")"
      grep -qF "chattr +a" "$dir.out" ||
        fail "$name file, run $run: the message does not name the flag: $(cat "$dir.out")"
    done
    # The lock file, and the file that tells whether what is made there goes, stay as a killed
    # run's would; nothing else.
    left=$(leftovers "$dir" | grep -v -x -e '.qvreg-TOOLS.INI.lock' -e '.qvreg-TOOLS.INI.gone' |
      tr '\n' ' ')
    chattr -a "$dir"
    [ -z "$left" ] || fail "$name file: made in an append-only folder, and kept there: $left"
    cmp -s "$dir/TOOLS.INI" "$file" || fail "$name file: changed in an append-only folder"
    run_exe "$dir" || fail "$name file: the run after the flag was cleared failed: $(cat "$dir.out")"
    cmp -s "$dir/TOOLS.INI" "$new" || fail "$name file: not registered after the flag was cleared"
    [ -z "$(leftovers "$dir")" ] ||
      fail "$name file: left after the flag was cleared: $(leftovers "$dir" | tr '\n' ' ')"
  done
}

# A run holds the lock (its flush held up 20 s) while its lock file is made one that others may
# not open for writing, as the lock file of another user's run, or of one whose umask allows no
# writing, would be to a run of qvreg.exe.
check_held_read_only() {
  [ "$(id -u)" = 0 ] || { echo "faults_win.sh: held-read-only needs root (chattr)"; exit 77; }
  command -v strace >/dev/null || { echo "faults_win.sh: strace is missing"; exit 77; }
  local dir=$work/held-read-only lock code holder
  lock=$dir/.qvreg-TOOLS.INI.lock
  mkdir -p "$dir"
  entries_file 10 >"$dir/TOOLS.INI"
  "$wine" "$exe" --version >/dev/null 2>&1
  (cd "$dir" && exec strace -f --seccomp-bpf -qq -o /dev/null -e trace=fsync,fdatasync \
    -e inject=fsync,fdatasync:delay_enter=20000000 "$wine" "$exe" >/dev/null 2>&1) &
  holder=$!
  # The run makes the new file only while it holds the lock.
  for _ in $(seq 500); do
    [ -e "$dir/.qvreg-TOOLS.INI.new" ] && break
    sleep 0.02
  done
  [ -e "$dir/.qvreg-TOOLS.INI.new" ] || fail "the holder never held the lock"
  chmod 444 "$lock" && chattr +i "$lock" || { kill "$holder"; echo "faults_win.sh: no immutable flag"; exit 77; }
  run_exe "$dir"
  code=$?
  # Its tracer among them, which would wait out the delay first.
  { end_what_the_kill_left "$dir"; wait "$holder"; } 2>/dev/null
  chattr -i "$lock"
  [ "$code" = 1 ] || fail "a held lock file that may not be written: exit $code: $(cat "$dir.out")"
  grep -q "is held by another run" "$dir.out" ||
    fail "a held lock file that may not be written is not named as held: $(cat "$dir.out")"
  ! grep -q "has ended" "$dir.out" ||
    fail "a held lock file was called left over by a run that has ended: $(cat "$dir.out")"
}

# Wine finds a file in any letter case, so only the Linux side can put several in one folder.
check_spellings() {
  local old=$work/old.ini dir
  entries_file 3 >"$old"
  dir=$work/several
  mkdir -p "$dir"
  cp "$old" "$dir/Tools.ini"
  cp "$old" "$dir/tools.INI"
  run_exe "$dir" && fail "several spellings without the exact one were not refused"
  grep -q "several spellings" "$dir.out" || fail "no reason given for several spellings: $(cat "$dir.out")"
  cmp -s "$dir/Tools.ini" "$old" && cmp -s "$dir/tools.INI" "$old" || fail "a spelling was changed"
  [ "$(ls -A "$dir" | wc -l)" = 2 ] || fail "a file was added beside several spellings"
  dir=$work/exact
  mkdir -p "$dir"
  cp "$old" "$dir/tools.ini"
  cp "$old" "$dir/TOOLS.INI"
  run_exe "$dir" || fail "the exact name beside another spelling failed: $(cat "$dir.out")"
  cmp -s "$dir/tools.ini" "$old" || fail "the other spelling was changed, not TOOLS.INI"
  driver_registered "$dir/TOOLS.INI" || fail "TOOLS.INI was not registered"
}

# access_case NAME MODE OWNER WANT: a run on a file of MODE and OWNER must register it, keep both,
# and leave the very file (WANT=same) or a new one (WANT=new) in place.
access_case() {
  local name=$1 mode=$2 owner=$3 want=$4 dir=$work/access-$1 before after
  mkdir -p "$dir"
  entries_file 3 >"$dir/TOOLS.INI"
  chmod "$mode" "$dir/TOOLS.INI"
  chown "$owner" "$dir/TOOLS.INI"
  before=$(stat -c %i "$dir/TOOLS.INI")
  run_exe "$dir" || { fail "$name: the run failed: $(cat "$dir.out")"; return; }
  after=$(stat -c %i "$dir/TOOLS.INI")
  driver_registered "$dir/TOOLS.INI" || fail "$name: the file was not registered"
  [ "$(stat -c %a "$dir/TOOLS.INI")" = "${mode#0}" ] || fail "$name: mode $(stat -c %a "$dir/TOOLS.INI"), not $mode"
  [ "$(stat -c %U "$dir/TOOLS.INI")" = "$owner" ] || fail "$name: owner $(stat -c %U "$dir/TOOLS.INI"), not $owner"
  if [ "$want" = same ]; then
    [ "$after" = "$before" ] || fail "$name: replaced by a new file, not written in place"
  else
    [ "$after" != "$before" ] || fail "$name: written in place where a new file could stand in"
  fi
  [ -z "$(leftovers "$dir")" ] || fail "$name: left beside the file: $(leftovers "$dir" | tr '\n' ' ')"
}

check_access() {
  local me
  me=$(id -un)
  umask 022
  access_case as-a-new-file 0644 "$me" new
  access_case mode-a-new-file-would-not-get 0640 "$me" same
  if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    access_case another-owner 0644 nobody same
  fi
}

# The run is held (strace) at the end of every read of TOOLS.INI, among them its look at the
# bytes just before the rename, which follows the old file's second name; a Linux program saves by
# rename in that look (the rename of a Win32 program is refused while the run has the file open,
# and tried again once it is closed). Every read, not the last one by count: how often the
# platform's reader reads the file varies from run to run.
check_save_by_rename() {
  local rounds=$1
  command -v strace >/dev/null || { echo "faults_win.sh: strace is missing: the run cannot be held"; exit 77; }
  local dir=$work/rename old=$work/old.ini saved=$work/saved.ini round code
  mkdir -p "$dir"
  entries_file 40 >"$old"
  { cat "$old"; printf '[UV3]\r\nUSER=kept\r\n'; } >"$saved"
  for ((round = 0; round < rounds; round++)); do
    cp "$old" "$dir/TOOLS.INI"
    rm -f "$dir"/.qvreg-* "$dir.status"
    # The prefix's server and services started outside strace, which would wait for them.
    "$wine" "$exe" --version >/dev/null 2>&1
    (cd "$dir" && strace -f --seccomp-bpf -qq -o /dev/null -P "$dir/TOOLS.INI" -e trace=read \
      -e inject=read:delay_exit=300000:when=1+ "$wine" "$exe" >"$dir.out" 2>&1
      echo $? >"$dir.status") &
    # The run makes the old file's second name just before it looks at the bytes. Seen once is
    # enough: a run that meets a holder of the file lets go of that name while it waits, and makes
    # it again.
    local seen=no
    for _ in $(seq 1200); do
      [ -e "$dir/.qvreg-TOOLS.INI.old" ] && { seen=yes; break; }
      sleep 0.02
    done
    [ "$seen" = yes ] || fail "save by rename, round $round: the run was not seen at its last look"
    sleep 0.1
    cp "$saved" "$dir/saved.tmp" && mv "$dir/saved.tmp" "$dir/TOOLS.INI"
    wait
    code=$(cat "$dir.status" 2>/dev/null || echo "no status")
    if [ "$code" != 0 ]; then
      fail "save by rename, round $round: exit $code: $(cat "$dir.out")"
    elif ! grep -q 'USER=kept' "$dir/TOOLS.INI"; then
      fail "save by rename, round $round: the save was lost (exit 0)"
    elif ! driver_registered "$dir/TOOLS.INI"; then
      fail "save by rename, round $round: the file is not registered"
    fi
    [ -z "$(leftovers "$dir")" ] || fail "save by rename, round $round: left $(leftovers "$dir" | tr '\n' ' ')"
  done
  echo "$(basename "$exe"): a save by rename at the last look, $rounds rounds: $failures failed"
}

# Runs COMMAND... with each flush held up two seconds: the run keeps its lock meanwhile.
slowed() {
  strace -f -qq -o /dev/null -e trace=fsync,fdatasync \
    -e inject=fsync,fdatasync:delay_enter=2000000 "$@" >/dev/null 2>&1
}

check_both_builds() {
  local linux_qvreg
  linux_qvreg=$(realpath "$1")
  local dir=$work/both old=$work/old.ini first second start end waited pid
  mkdir -p "$dir"
  entries_file 50 >"$old"
  for first in exe linux; do
    cp "$old" "$dir/TOOLS.INI"
    rm -f "$dir"/.qvreg-*
    if [ "$first" = exe ]; then
      (cd "$dir" && slowed "$wine" "$exe") &
    else
      (cd "$dir" && slowed "$linux_qvreg") &
    fi
    pid=$!
    # Both builds make the new file only while they hold the lock, and flush it (held up two
    # seconds) right after they write it.
    for _ in $(seq 500); do
      [ -e "$dir/.qvreg-TOOLS.INI.new" ] && break
      sleep 0.02
    done
    start=$(date +%s%N)
    if [ "$first" = exe ]; then
      (cd "$dir" && "$linux_qvreg" >"$dir.out" 2>&1)
    else
      (cd "$dir" && "$wine" "$exe" >"$dir.out" 2>&1)
    fi
    second=$?
    end=$(date +%s%N)
    wait "$pid"
    waited=$(((end - start) / 1000000))
    echo "the $first build held the lock; the other one ran $waited ms and exited $second"
    [ "$second" = 0 ] || fail "the second run failed: $(cat "$dir.out")"
    database_registered "$dir/TOOLS.INI" && driver_registered "$dir/TOOLS.INI" ||
      fail "the file is not registered after both runs"
    if [ "$waited" -lt 1000 ]; then
      echo "faults_win.sh: the other build did not wait for the lock the $first build held: the" \
        "Linux build does not take the record lock on .qvreg-TOOLS.INI.lock yet"
      [ "$failures" != 0 ] || exit 77
    fi
  done
}

# plant_case NAME KIND: KIND (outside, tools-ini, nothing, folder) planted under the companion
# .qvreg-TOOLS.INI.NAME before a run that has a change to make.
plant_case() {
  local name=$1 kind=$2 dir=$work/plant-$1-$2 outside=$work/outside code start took
  local plant=$dir/.qvreg-TOOLS.INI.$1
  rm -rf "$dir" "$outside"
  mkdir -p "$dir" "$outside"
  entries_file 3 >"$dir/TOOLS.INI"
  cp "$dir/TOOLS.INI" "$work/plant.ini"
  echo "a file of someone else's" >"$outside/victim"
  case $kind in
    outside) ln -s "$outside/victim" "$plant" ;;
    tools-ini) ln -s TOOLS.INI "$plant" ;;
    nothing) ln -s "$outside/nothing" "$plant" ;;
    folder) mkdir "$plant" ;;
  esac
  start=$(date +%s%N)
  run_exe "$dir"
  code=$?
  took=$((($(date +%s%N) - start) / 1000000))
  local what="$name as a link to $kind"
  [ "$kind" != folder ] || what="$name as a folder"
  [ "$(cat "$outside/victim" 2>/dev/null)" = "a file of someone else's" ] ||
    fail "$what: the file outside was deleted or changed"
  [ ! -e "$outside/nothing" ] || fail "$what: a file was created where the link points"
  [ -f "$dir/TOOLS.INI" ] && [ ! -L "$dir/TOOLS.INI" ] || fail "$what: TOOLS.INI is gone"
  cmp -s "$dir/TOOLS.INI" "$work/plant.ini" || fail "$what: TOOLS.INI changed though refused"
  if [ "$kind" = folder ]; then
    [ -d "$plant" ] || fail "$what: the folder is gone"
  else
    [ -L "$plant" ] || fail "$what: the link is gone"
  fi
  [ "$code" = 1 ] || fail "$what: exit $code, not 1: $(cat "$dir.out")"
  grep -q "is in the way" "$dir.out" && grep -qF ".qvreg-TOOLS.INI.$name" "$dir.out" ||
    fail "$what: the message does not say what is in the way: $(cat "$dir.out")"
  [ "$took" -lt 5000 ] || fail "$what: refused only after $took ms"
  rm -rf "$plant"
  run_exe "$dir" || fail "$what: the run after it was removed failed: $(cat "$dir.out")"
  driver_registered "$dir/TOOLS.INI" || fail "$what: not registered after it was removed"
  [ -z "$(leftovers "$dir")" ] || fail "$what: left beside the file: $(leftovers "$dir" | tr '\n' ' ')"
}

check_plants() {
  local name kind
  for name in lock new old read tmp gone; do
    for kind in outside tools-ini nothing folder; do plant_case "$name" "$kind"; done
  done
}

check_dangling() {
  local dir=$work/dangling code
  mkdir -p "$dir"
  ln -s "$work/nowhere/TOOLS.INI" "$dir/TOOLS.INI"
  mkdir -p "$work/nowhere"
  run_exe "$dir"
  code=$?
  [ "$code" = 1 ] || fail "a link to nothing exited $code, not 1: $(cat "$dir.out")"
  grep -q "does not exist" "$dir.out" || fail "no reason given for a link to nothing: $(cat "$dir.out")"
  [ -L "$dir/TOOLS.INI" ] || fail "the link to nothing was replaced by a file"
  [ ! -e "$work/nowhere/TOOLS.INI" ] || fail "a file was created where the link points"
  [ -z "$(leftovers "$dir")" ] || fail "left beside a link to nothing: $(leftovers "$dir" | tr '\n' ' ')"
}

# leftover_case NAME HOW MODE: .qvreg-TOOLS.INI.NAME left as a file (HOW: file, or link, a
# second name of TOOLS.INI) of Unix mode MODE.
leftover_case() {
  local name=$1 how=$2 mode=$3 dir=$work/left-$1-$2-$3 before
  local left=$dir/.qvreg-TOOLS.INI.$1
  mkdir -p "$dir"
  entries_file 3 >"$dir/TOOLS.INI"
  if [ "$how" = link ]; then ln "$dir/TOOLS.INI" "$left"; else echo "a killed run's" >"$left"; fi
  chmod "$mode" "$left"
  before=$(stat -c %i "$dir/TOOLS.INI")
  run_exe "$dir" || fail "$name ($how, $mode) left: the run failed: $(cat "$dir.out")"
  driver_registered "$dir/TOOLS.INI" || fail "$name ($how, $mode) left: not registered"
  [ -z "$(leftovers "$dir")" ] || fail "$name ($how, $mode) left: still beside the file: $(leftovers "$dir" | tr '\n' ' ')"
  [ "$(stat -c %h "$dir/TOOLS.INI")" = 1 ] || fail "$name ($how, $mode) left: TOOLS.INI has $(stat -c %h "$dir/TOOLS.INI") names"
  [ "$(stat -c %i "$dir/TOOLS.INI")" != "$before" ] || fail "$name ($how, $mode) left: written in place, not replaced"
}

check_leftovers() {
  local row
  for row in "old link 644" "new file 644" "new file 444" "read file 644" \
    "tmp file 644" "gone file 444" "lock file 444" "lock file 644"; do
    # shellcheck disable=SC2086
    leftover_case $row
  done
}

# Another Win32 program holds TOOLS.INI open without FILE_SHARE_DELETE for 3.5 s from before the
# run: no name of the file can be removed meanwhile, the witness of the run's included.
check_held() {
  local dir=$work/held holder code
  holder=$(realpath "$1")
  mkdir -p "$dir"
  entries_file 3 >"$dir/TOOLS.INI"
  cp "$dir/TOOLS.INI" "$work/held.ini"
  (cd "$dir" && "$wine" "$holder" TOOLS.INI 3500 >"$dir.holder" 2>&1) &
  local pid=$!
  for _ in $(seq 200); do
    grep -q held "$dir.holder" 2>/dev/null && break
    sleep 0.02
  done
  grep -q held "$dir.holder" || fail "the holder did not start: $(cat "$dir.holder")"
  run_exe "$dir"
  code=$?
  wait "$pid"
  echo "$(basename "$exe") on a file held 3.5 s without sharing its removal: exit $code," \
    "left [$(leftovers "$dir" | tr '\n' ' ')]"
  [ -z "$(leftovers "$dir")" ] || fail "a held file: left beside it: $(leftovers "$dir" | tr '\n' ' ')"
  [ "$(stat -c %h "$dir/TOOLS.INI")" = 1 ] || fail "a held file: TOOLS.INI has $(stat -c %h "$dir/TOOLS.INI") names"
  if [ "$code" = 0 ]; then
    driver_registered "$dir/TOOLS.INI" || fail "a held file: exit 0 but not registered"
  else
    cmp -s "$dir/TOOLS.INI" "$work/held.ini" || fail "a held file: exit $code but the file changed"
  fi
}

check_file_size_limit() {
  local dir=$work/fsize old=$work/fsize.ini code
  mkdir -p "$dir"
  entries_file 200 >"$old"
  cp "$old" "$dir/TOOLS.INI"
  # A run without the limit first, so that the Wine server runs already and is not itself
  # started under the limit.
  run_exe "$dir" --uninstall || { fail "the run without the limit failed: $(cat "$dir.out")"; return; }
  (ulimit -f 8 && run_exe "$dir")
  code=$?
  local killed=no
  [ -z "$(leftovers "$dir")" ] || killed=yes
  echo "$(basename "$exe") under ulimit -f 8 (8 KB) with a $(wc -c <"$old")-byte file: exit $code," \
    "killed $killed, the file $(cmp -s "$dir/TOOLS.INI" "$old" && echo intact || echo changed)," \
    "output [$(head -c 200 "$dir.out")]"
  # 153 where the process is wine's own; 0 where wine started it as a child (a 64-bit program
  # where wine32 is installed), since Wine reports a process that a signal killed as exit 0.
  case $code in
    153) ;;
    0) [ "$killed" = yes ] || fail "under a file size limit: exit 0, and the run was not killed" ;;
    1) [ -s "$dir.out" ] || fail "under a file size limit: exit 1 without a message" ;;
    *) fail "under a file size limit: exit $code" ;;
  esac
  cmp -s "$dir/TOOLS.INI" "$old" || fail "under a file size limit: the file changed"
  run_exe "$dir" || fail "the run after the limit failed: $(cat "$dir.out")"
  driver_registered "$dir/TOOLS.INI" || fail "the run after the limit did not register"
  [ -z "$(leftovers "$dir")" ] || fail "left after the limit: $(leftovers "$dir" | tr '\n' ' ')"
}

# Wine shows a Unix link to a folder as a folder of its own name; the platform names the
# Windows folder by its own. Run in the link, and given it with -C (where the refusal comes
# before the look for a TOOLS.INI there).
check_windows_links() {
  local windows=$WINEPREFIX/drive_c/windows target link code how ini there=()
  for ini in "$windows/TOOLS.INI" "$windows/system32/TOOLS.INI" "$windows/syswow64/TOOLS.INI"; do
    [ ! -e "$ini" ] || there+=("$ini")
  done
  for target in "$windows" "$windows/system32" "$windows/syswow64"; do
    [ -d "$target" ] || continue
    link=$work/link-to-$(basename "$target")
    ln -s "$target" "$link"
    for how in in -C; do
      if [ "$how" = in ]; then
        (cd "$link" && "$wine" "$exe" >"$link.out" 2>&1)
      else
        (cd / && "$wine" "$exe" -C "C:${link#"$WINEPREFIX/drive_c"}" >"$link.out" 2>&1)
      fi
      code=$?
      [ "$code" = 1 ] || fail "run $how a link to $target: exit $code: $(cat "$link.out")"
      grep -q "is a folder of Windows itself" "$link.out" ||
        fail "run $how a link to $target: not refused as Windows' own: $(cat "$link.out")"
    done
  done
  for ini in "$windows/TOOLS.INI" "$windows/system32/TOOLS.INI" "$windows/syswow64/TOOLS.INI"; do
    if [ -e "$ini" ] && [[ " ${there[*]} " != *" $ini "* ]]; then
      fail "a run made $ini"
      rm -f "$ini"
    fi
  done
}

check_removed_folder() {
  local dir=$work/removed ide=$work/ide out=$work/removed.out how code quoted
  mkdir -p "$ide"
  entries_file 3 >"$ide/TOOLS.INI"
  for how in plain relative full; do
    mkdir -p "$dir"
    case $how in
      plain) (cd "$dir" && rmdir "$dir" && "$wine" "$exe" >"$out") 2>/dev/null ;;
      relative) (cd "$dir" && rmdir "$dir" && "$wine" "$exe" -C ide >"$out") 2>/dev/null ;;
      full) (cd "$dir" && rmdir "$dir" && "$wine" "$exe" -C "C:${ide#"$WINEPREFIX/drive_c"}" >"$out") 2>/dev/null ;;
    esac
    code=$?
    tr -d '\r' <"$out" | grep -o "'[^']*'" | while read -r quoted; do
      [[ $quoted =~ ^\'([A-Za-z]:\\|\\\\) ]] || echo "$quoted"
    done >"$out.relative"
    [ ! -s "$out.relative" ] || fail "$how: a path named not in full: $(cat "$out")"
    if [ "$how" = full ]; then
      [ "$code" = 0 ] && driver_registered "$ide/TOOLS.INI" ||
        fail "-C by its full path from a removed folder: exit $code: $(cat "$out")"
    else
      # A 64-bit Wine starts the process in the Windows folder instead, where a relative -C
      # cannot be entered.
      [ "$code" = 1 ] || fail "$how: exit $code in a removed folder: $(cat "$out")"
      [ "$how" = relative ] || grep -q -e "has no full path" -e "is a folder of Windows itself" "$out" ||
        fail "$how: a removed folder not refused as such: $(cat "$out")"
    fi
  done
}

# A folder under $work whose full Windows path ("C:\qvreg-faults.XXXXXX\...") is $1 characters.
folder_of_length() {
  local want=$1 dir=$work windows
  windows="C:\\$(basename "$work")"
  local left=$((want - ${#windows}))
  while [ "$left" -gt 0 ]; do
    # Components of at most 100 characters, none shorter than 2 (a separator and a character).
    local take=$((left - 1))
    [ "$take" -le 100 ] || take=100
    [ "$((left - 1 - take))" != 1 ] || take=$((take - 1))
    dir=$dir/$(printf '%*s' "$take" '' | tr ' ' 'd')
    left=$((left - 1 - take))
  done
  mkdir -p "$dir"
  echo "$dir"
}

check_long_paths() {
  local length dir windows entries
  # 700 entries make a file that the platform lists from a copy beside it.
  for length in 240 245 249 250 254 258 249:700 258:700; do
    entries=3
    [ "${length#*:}" = "$length" ] || { entries=${length#*:}; length=${length%:*}; }
    dir=$(folder_of_length "$length")
    windows="C:${dir#"$WINEPREFIX/drive_c"}"
    [ "${#windows}" = "$length" ] || { fail "the test's folder is ${#windows} characters, not $length"; continue; }
    entries_file "$entries" >"$dir/TOOLS.INI"
    run_exe "$dir" || fail "a folder of $length characters: the run failed: $(cat "$dir.out")"
    driver_registered "$dir/TOOLS.INI" || fail "a folder of $length characters: not registered"
    [ -z "$(leftovers "$dir")" ] || fail "a folder of $length characters: left $(leftovers "$dir" | tr '\n' ' ')"
    run_exe "$dir" --uninstall || fail "a folder of $length characters: --uninstall failed: $(cat "$dir.out")"
    ! driver_registered "$dir/TOOLS.INI" || fail "a folder of $length characters: still registered after --uninstall"
  done
}

case $check in
  kill) check_kill "$@" ;;
  full-disk) check_full_disk "$@" ;;
  immutable) check_immutable "$@" ;;
  append-only) check_append_only ;;
  held-read-only) check_held_read_only ;;
  spellings) check_spellings ;;
  access) check_access ;;
  both-builds) check_both_builds "$@" ;;
  save-by-rename) check_save_by_rename "$@" ;;
  kill-in-place) check_kill_in_place ;;
  planted-undo) check_planted_undo ;;
  plants) check_plants ;;
  dangling) check_dangling ;;
  long-paths) check_long_paths ;;
  windows-links) check_windows_links ;;
  removed-folder) check_removed_folder ;;
  leftovers) check_leftovers ;;
  held) check_held "$@" ;;
  file-size-limit) check_file_size_limit ;;
  *)
    echo "faults_win.sh: unknown check $check" >&2
    exit 2
    ;;
esac
[ "$failures" = 0 ]
