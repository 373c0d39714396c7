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
#   spellings EXE               several spellings of TOOLS.INI in one folder.
#   access EXE                  a Unix mode (and, as root, an owner) that a new file would not
#                               get is kept by writing the file in place; one it would get lets
#                               a new file replace it.
#   both-builds EXE LINUX_QVREG runs of both builds on one file take turns; exit 77 (skipped)
#                               where the Linux build does not take the lock qvreg.exe takes.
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
  chattr -R -i "$work" 2>/dev/null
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

run_exe() { (cd "$1" && "$wine" "$exe" >"$1.out" 2>&1); }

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
    cmp -s "$dir/TOOLS.INI" "$file" || fail "an immutable $name file changed"
    [ -z "$(leftovers "$dir")" ] || fail "left beside an immutable file: $(leftovers "$dir" | tr '\n' ' ')"
  done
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

case $check in
  kill) check_kill "$@" ;;
  full-disk) check_full_disk "$@" ;;
  immutable) check_immutable "$@" ;;
  spellings) check_spellings ;;
  access) check_access ;;
  both-builds) check_both_builds "$@" ;;
  *)
    echo "faults_win.sh: unknown check $check" >&2
    exit 2
    ;;
esac
[ "$failures" = 0 ]
