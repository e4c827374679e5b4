#!/usr/bin/env bash
# A TERM, INT or HUP to with-session (`kill PID` of a headless scripts/run,
# a closed terminal) or to its whole process group (Ctrl-C, timeout) ends
# every process of its session within ten seconds, the command and what the
# command started included, and with-session exits with the command's
# status. A session's processes are told by process tree and by the bus's
# address in their environment, never by name: other sessions run beside.
# The commands below are bash's text, expanded in the session.
# shellcheck disable=SC2016
set -u
with_session=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/with-session-signal-test.XXXXXX")
# What a failed case left running, as "pid:start time".
stragglers=()
finish() {
  local pid
  for pid in $(still_running "${stragglers[@]}"); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap finish EXIT

now_ms() { local us=${EPOCHREALTIME//[!0-9]/}; echo $((us / 1000)); }

# The 22nd field of /proc/PID/stat: the fields after the name, which may
# hold spaces and parentheses, start at the third.
start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -ra stat <<<"${stat##*) }"
  # A process that has ended and waits to be reaped runs no more.
  [ "${stat[0]}" = Z ] || echo "${stat[19]}"
}
# A process that ended since it was listed has no start time, and is left
# out: an empty one would match its own absence.
with_start_time() {
  local pid started
  for pid in "$@"; do
    started=$(start_time "$pid")
    [ -z "$started" ] || echo "$pid:$started"
  done
}
# Those of the given "pid:start time" that still run.
still_running() {
  local entry
  for entry in "$@"; do
    [ "$(start_time "${entry%%:*}")" = "${entry#*:}" ] && echo "${entry%%:*}"
  done
}
# The processes below $1, and those with the bus address $2 in their
# environment (what the bus started on request, what left the tree).
session_processes() {
  ps -e -o pid= -o ppid= |
    awk -v root="$1" '{ parent[$1] = $2 }
      END { for (p in parent) for (q = parent[p]; q in parent; q = parent[q]) if (q == root) { print p; break } }'
  [ -n "$2" ] || return 0
  grep -lzxF -e "DBUS_SESSION_BUS_ADDRESS=$2" -e "DBUS_STARTER_ADDRESS=$2" /proc/[0-9]*/environ 2>/dev/null |
    sed 's|^/proc/\([0-9]*\)/environ$|\1|'
}
# The bus's address and the runtime folder, as the first of the session's
# processes that has both holds them (the display, once it runs).
started_facts() {
  local pid env
  for pid in $(session_processes "$1" ""); do
    env=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ")
    grep -q '^XDG_RUNTIME_DIR=' <<<"$env" && grep -q '^DBUS_SESSION_BUS_ADDRESS=' <<<"$env" || continue
    sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p; s/^XDG_RUNTIME_DIR=//p' <<<"$env" | sort -r
    return 0
  done
  return 1
}
describe() {
  local pid
  for pid in "$@"; do echo "  $pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"; done
}

# The commands, each given the file to write when its children run: the
# bus's address and the session's runtime folder, then the pids of the
# children.
declare -A commands
# - Ends on the signal (bash's own answer), with a child and a grandchild,
#   which get INT ignored as bash's background children do.
commands[ends]='sleep 600 & child=$!
(sleep 600 & wait) & sub=$!
printf "%s\n" "$DBUS_SESSION_BUS_ADDRESS" "$XDG_RUNTIME_DIR" $child $sub >"$1.tmp" && mv "$1.tmp" "$1"
wait'
# - Ignores TERM, and so does its child.
commands[ignores]='trap "" TERM
sleep 600 & child=$!
printf "%s\n" "$DBUS_SESSION_BUS_ADDRESS" "$XDG_RUNTIME_DIR" $child >"$1.tmp" && mv "$1.tmp" "$1"
wait'
# - Answers TERM with a status of its own.
commands[answers]='trap "exit 3" TERM
sleep 600 & child=$!
printf "%s\n" "$DBUS_SESSION_BUS_ADDRESS" "$XDG_RUNTIME_DIR" $child >"$1.tmp" && mv "$1.tmp" "$1"
wait'

failed=0
# name, where the signal goes (pid: with-session; group: its process
# group), when (ready: the command's children run; start: the display
# runs, the rest of the session is starting), signal, with-session's
# options, command, status expected (before the command runs, that of a
# command ended by the signal)
cases=(
  "kill-desktop pid ready TERM --keyring,--desktop ends 143"
  "interrupt pid ready INT --keyring ends 130"
  "hang-up pid ready HUP - ends 129"
  "ctrl-c group ready INT --keyring ends 130"
  "ignores-term pid ready TERM --keyring ignores 137"
  "own-status pid ready TERM - answers 3"
  "kill-starting pid start TERM --keyring,--desktop ends 143"
)
for row in "${cases[@]}"; do
  read -r name target when signal options command expected <<<"$row"
  opts=()
  [ "$options" = - ] || IFS=, read -ra opts <<<"$options"
  ready="$scratch/$name.ready"
  # In a process group of its own, as a job of an interactive shell is,
  # with INT not ignored (bash ignores it for what a script starts in the
  # background).
  setsid env --default-signal=INT "$with_session" "${opts[@]}" bash -c "${commands[$command]}" bash "$ready" \
    >"$scratch/$name.out" 2>&1 </dev/null &
  session=$!
  # Far above the normal second or two, for a loaded machine.
  facts=()
  for _ in $(seq 1 1200); do
    if [ "$when" = start ]; then
      mapfile -t facts < <(started_facts "$session")
    elif [ -s "$ready" ]; then
      mapfile -t facts <"$ready"
    fi
    [ ${#facts[@]} -gt 0 ] && break
    [ -n "$(start_time "$session")" ] || break
    sleep 0.1
  done
  if [ ${#facts[@]} -eq 0 ]; then
    echo "$name: the session did not start"
    cat "$scratch/$name.out"
    failed=1
    kill -KILL "$session" 2>/dev/null
    wait "$session" 2>/dev/null
    continue
  fi
  bus=${facts[0]}
  session_dir=$(dirname "${facts[1]}")
  children=("${facts[@]:2}")
  # shellcheck disable=SC2046
  mapfile -t known < <(with_start_time "$session" $(session_processes "$session" "$bus" | sort -un))
  stragglers+=("${known[@]}")
  # The case has its conditions: the command's children, and what the
  # options start, are among the session's processes; a group is the
  # session's own.
  for pid in "${children[@]}"; do
    printf '%s\n' "${known[@]}" | grep -q "^$pid:" || { echo "$name: child $pid is not in the session's tree"; failed=1; }
  done
  # shellcheck disable=SC2046
  running=$(describe $(still_running "${known[@]}"))
  for expect in --keyring:gnome-keyring-daemon --desktop:xfce4-panel --desktop:xfwm4; do
    [ "$when" = ready ] && [[ ,$options, == *,${expect%%:*},* ]] || continue
    grep -q "${expect#*:}" <<<"$running" || { echo "$name: no ${expect#*:} in the session"; failed=1; }
  done
  if [ "$target" = group ] && [ "$(ps -o pgid= -p "$session" | tr -d ' ')" != "$session" ]; then
    echo "$name: with-session does not lead a process group"
    failed=1
  fi

  started=$(now_ms)
  if [ "$target" = group ]; then kill -s "$signal" -- "-$session"; else kill -s "$signal" "$session"; fi
  left=()
  while :; do
    # shellcheck disable=SC2046
    mapfile -t left < <(still_running "${known[@]}" $(with_start_time $(session_processes "$session" "$bus")) | sort -un)
    [ ${#left[@]} -eq 0 ] && break
    [ $(($(now_ms) - started)) -lt 10000 ] || break
    sleep 0.1
  done
  took=$(($(now_ms) - started))
  if [ ${#left[@]} -gt 0 ]; then
    echo "$name: $signal to the $target left these running after ${took} ms:"
    describe "${left[@]}"
    failed=1
    kill -KILL "${left[@]}" 2>/dev/null
  else
    echo "$name: $signal to the $target: the session's ${#known[@]} processes ended in ${took} ms"
  fi
  wait "$session"
  status=$?
  if [ "$status" != "$expected" ]; then
    echo "$name: with-session exited $status, not $expected"
    cat "$scratch/$name.out"
    failed=1
  fi
  if [ -e "$session_dir" ]; then
    echo "$name: the session's folder $session_dir is still there"
    failed=1
    rm -rf "$session_dir"
  fi
done
exit "$failed"
