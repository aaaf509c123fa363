# Test hosts on one machine: one network namespace per host, each joined by a
# veth pair to a bridge that lives in a namespace of its own, so the machine's
# own interfaces and routes are never touched.  Sourced by the multi-host test.
#
#   mh_can_create_hosts       0 when namespaces can be made here; else prints why
#   mh_reap_leftovers         removes what killed earlier runs left behind
#   mh_hosts_up NAME...       creates the bridge and one host per NAME
#   mh_addr NAME              the host's address (10.231.0.1 for the first NAME, ...)
#   mh_exec NAME CMD...       runs CMD on that host
#   mh_link NAME up|down      plugs the host's cable into the bridge or pulls it
#   mh_hosts_down             ends every process on the hosts and removes them
#
# Namespaces are named PREFIX-PID-RANDOM (PREFIX from MH_PREFIX, default wmh):
# parallel runs never share one, and a namespace whose PID no longer runs was
# left by a run that was killed before it could clean up.

MH_PREFIX=${MH_PREFIX:-wmh}
MH_SUBNET=10.231.0
MH_RUN="${MH_PREFIX}-$$-${RANDOM}"
MH_BRIDGE_NS="${MH_RUN}-br"
declare -a MH_HOSTS=()

mh_ns() { echo "${MH_RUN}-$1"; }

mh_addr() {
  local i
  for i in "${!MH_HOSTS[@]}"; do
    if [ "${MH_HOSTS[$i]}" = "$1" ]; then
      echo "${MH_SUBNET}.$((i + 1))"
      return 0
    fi
  done
  echo "mh_addr: no test host '$1'" >&2
  return 1
}

mh_exec() {
  local host=$1
  shift
  ip netns exec "$(mh_ns "$host")" "$@"
}

mh_can_create_hosts() {
  if ! command -v ip >/dev/null 2>&1; then
    echo "the 'ip' command (Debian package iproute2) is missing"
    return 1
  fi
  local probe="${MH_RUN}-probe" why
  if ! why=$(ip netns add "$probe" 2>&1); then
    echo "cannot create a network namespace (ip netns add: ${why:-failed}); run as root or with CAP_NET_ADMIN and CAP_SYS_ADMIN"
    return 1
  fi
  if ! why=$(ip -n "$probe" link add mh-probe type bridge 2>&1); then
    ip netns del "$probe" 2>/dev/null
    echo "cannot create a bridge in a network namespace (${why:-failed})"
    return 1
  fi
  ip netns del "$probe"
}

# Ends every process still inside a namespace (only this test puts processes
# there), then removes the namespace.  Bounded: TERM, up to 8 s (a program
# may first wait out a call time-out to an unreachable name server), then KILL.
mh_delete_ns() {
  local ns=$1 pids tries
  pids=$(ip netns pids "$ns" 2>/dev/null)
  if [ -n "$pids" ]; then
    kill -TERM $pids 2>/dev/null
    for tries in $(seq 80); do
      pids=$(ip netns pids "$ns" 2>/dev/null)
      [ -z "$pids" ] && break
      sleep 0.1
    done
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  fi
  ip netns del "$ns" 2>/dev/null || true
}

mh_reap_leftovers() {
  local ns owner
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${MH_PREFIX}-[0-9]+-"); do
    owner=${ns#"${MH_PREFIX}-"}
    owner=${owner%%-*}
    if ! kill -0 "$owner" 2>/dev/null; then
      echo "removing namespace $ns left by an earlier run (process $owner is gone)"
      mh_delete_ns "$ns"
    fi
  done
}

mh_hosts_up() {
  local host ns i
  ip netns add "$MH_BRIDGE_NS" || return 1
  ip -n "$MH_BRIDGE_NS" link add br0 type bridge || return 1
  ip -n "$MH_BRIDGE_NS" link set br0 up || return 1
  for host in "$@"; do
    i=${#MH_HOSTS[@]}
    MH_HOSTS+=("$host")
    ns=$(mh_ns "$host")
    ip netns add "$ns" || return 1
    ip -n "$ns" link set lo up || return 1
    # Both ends are made inside namespaces: nothing appears on the machine itself.
    ip -n "$MH_BRIDGE_NS" link add "p-$host" type veth peer name eth0 netns "$ns" || return 1
    ip -n "$MH_BRIDGE_NS" link set "p-$host" master br0 up || return 1
    ip -n "$ns" addr add "${MH_SUBNET}.$((i + 1))/24" dev eth0 || return 1
    ip -n "$ns" link set eth0 up || return 1
  done
}

mh_link() {
  ip -n "$MH_BRIDGE_NS" link set "p-$1" "$2"
}

mh_hosts_down() {
  local host
  for host in "${MH_HOSTS[@]}"; do
    mh_delete_ns "$(mh_ns "$host")"
  done
  MH_HOSTS=()
  mh_delete_ns "$MH_BRIDGE_NS"
}
