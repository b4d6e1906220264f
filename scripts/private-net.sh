#!/usr/bin/env bash
# Runs a command in a network namespace of its own where only loopback exists,
# with multicast routed on it. Ableton Link multicasts on every interface it
# can see: every run with Link on, in tests and by hand, goes through here.
#   scripts/private-net.sh COMMAND [ARG...]
# Refuses with status 97, running nothing, unless the command would run in a
# namespace other than the caller's in which `lo` is the only interface.
set -euo pipefail

netns() { stat -L -c %i /proc/self/ns/net; }

if [ "${1:-}" != "--inside" ]; then
  [ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
  self=$(readlink -f "$0")
  outer=$(netns)
  # Root in a container can make the namespace itself; elsewhere a user
  # namespace lends the rights to set up its loopback.
  if unshare --net true 2>/dev/null; then
    exec unshare --net "$self" --inside "$outer" "$@"
  fi
  exec unshare --net --map-root-user "$self" --inside "$outer" "$@"
fi

outer=${2:?}
shift 2
if [ "$(netns)" = "$outer" ]; then
  echo "private-net: refusing: still in the caller's network namespace" >&2
  exit 97
fi
interfaces=$(ip -o link show | awk -F': ' '{sub(/@.*/, "", $2); print $2}' | sort | tr '\n' ' ')
if [ "$interfaces" != "lo " ]; then
  echo "private-net: refusing: interfaces other than lo: $interfaces" >&2
  exit 97
fi
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
exec "$@"
