#!/usr/bin/env bash
# The IDE under Wine saves while a Linux run of qvreg is held at one system call (strace): at the
# read of the file and just before the exchange, where a run holding a lease on the file would
# make Wine refuse the save at once (error 32, a sharing violation) instead of waiting. The save
# must be made, and the run must end with the IDE's key and its own entries in the file.
# Usage: wine_save_during_run.sh LINUX_QVREG IDE_SAVER_EXE WINE WORK
set -euo pipefail
qvreg=$(realpath -m "$1") saver=$(realpath -m "$2") wine=$3 work=$(realpath -m "$4")
export WINEDEBUG=${WINEDEBUG:--all}
command -v strace >/dev/null || { echo "strace is missing: the run cannot be held"; exit 77; }
[ -x "$qvreg" ] || { echo "the Linux qvreg is missing: $qvreg" >&2; exit 1; }

# The children of the process $1.
children() { cat /proc/"$1"/task/*/children 2>/dev/null; }

# Whether the qvreg that the process $1 started (through strace) is held in the system call
# numbered $2. Only its descendants are looked at: a scan of every process takes seconds on a
# loaded machine, longer than the run is held.
held_in() {
  local tracer child
  for tracer in $(children "$1"); do
    for child in $(children "$tracer"); do
      [ "$(cat "/proc/$child/comm" 2>/dev/null)" = qvreg ] || continue
      case $(cat "/proc/$child/syscall" 2>/dev/null) in "$2 "*) return 0 ;; esac
    done
  done
  return 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
await() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; ++i)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

status=0
# case: strace options, the system call's number on x86-64
for row in "read:-P TOOLS.INI -e trace=read -e inject=read:delay_exit=3000000:when=1:0" \
  "exchange:-e trace=renameat2 -e inject=renameat2:delay_enter=3000000:when=1:316"; do
  name=${row%%:*} rest=${row#*:}
  options=${rest%:*} number=${rest##*:}
  folder=$work/$name
  rm -rf "$folder"
  mkdir -p "$folder"
  cd "$folder"
  printf '[UV2]\r\nCDB0=UV4\\C51.CDB("Generic")\r\n[C51]\r\nTDRV0=BIN\\MON51.DLL\r\n' >TOOLS.INI
  windows_folder="Z:${folder//\//\\}"
  # The exit codes go into files: on a loaded machine bash may have forgotten a child's status by
  # the time it is waited for.
  ("$wine" "$saver" "$windows_folder\\TOOLS.INI" "$windows_folder" UV3 USER kept >saver.out 2>&1
    echo $? >saver.status) &
  saver_pid=$!
  if ! await 600 test -e ready; then
    echo "$name: the saver did not start under Wine" >&2
    status=1
    kill "$saver_pid" 2>/dev/null || true
    continue
  fi
  # shellcheck disable=SC2086  # the options are words
  (env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null $options -- "$qvreg" >qvreg.out 2>&1
    echo $? >qvreg.status) &
  run_pid=$!
  if ! await 100 held_in "$run_pid" "$number"; then
    echo "$name: the run was not seen held" >&2
    status=1
  fi
  touch go
  wait "$run_pid" "$saver_pid" || true
  run_status=$(cat qvreg.status 2>/dev/null || echo "no status")
  saver_status=$(cat saver.status 2>/dev/null || echo "no status")
  if [ "$saver_status" != 0 ]; then
    echo "$name: the IDE's save was refused (error $(tr -d '\r\n' <saver.out))" >&2
    status=1
  fi
  if [ "$run_status" != 0 ]; then
    echo "$name: qvreg exited $run_status: $(cat qvreg.out)" >&2
    status=1
  fi
  if ! grep -q 'USER=kept' TOOLS.INI || ! grep -q 'QV-PROBE' TOOLS.INI; then
    echo "$name: TOOLS.INI lacks the IDE's key or the run's entries:" >&2
    cat TOOLS.INI >&2
    status=1
  fi
  [ "$status" = 0 ] && echo "$name: the IDE saved during the run, and both are in the file"
done
exit "$status"
