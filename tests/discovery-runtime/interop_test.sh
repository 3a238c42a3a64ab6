#!/usr/bin/env bash
# Interop of the runtime's mDNS engine with python-zeroconf and with a
# second process of ours. Runs only inside a network namespace of its own
# with nothing but loopback (multicast on), so no packet reaches a real link.
#   interop_test.sh PEER_PROGRAM ZEROCONF_PEER
set -uo pipefail
peer=$1
zeroconf=$2

if [ "${DISCOVERY_INTEROP_INSIDE:-}" != 1 ]; then
  if ! unshare -n true 2>/dev/null; then
    echo "skipped: network namespaces cannot be made here"
    exit 0
  fi
  exec env DISCOVERY_INTEROP_INSIDE=1 unshare -n "$0" "$@"
fi

ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
others=$(ip -o link show | awk -F': ' '{print $2}' | grep -v '^lo$' || true)
if [ -n "$others" ]; then
  echo "refusing to run: the namespace has other interfaces: $others"
  exit 1
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cat >"$work/settings.ini" <<'INI'
[SOFTWARE\Sockwell\Discovery Runtime]
Engine=avahi
Interfaces=lo
PublishAddresses=yes
INI
export SOCKWELL_SETTINGS=$work/settings.ini
python=/usr/bin/python3
passed=0
failed=0
check() {  # label, command producing output, expected pattern
  if grep -Eq "$3" <<<"$2"; then
    passed=$((passed + 1)); echo "ok: $1"
  else
    failed=$((failed + 1)); echo "FAILED: $1"; echo "$2" | sed 's/^/    /'
  fi
}

# 1. Our registration, found and resolved by python-zeroconf and by a
#    second process of ours.
"$peer" register ours 4711 8 >"$work/ours.out" 2>&1 &
for _ in $(seq 50); do grep -q registered "$work/ours.out" && break; sleep 0.1; done
check "our registration is established" "$(cat "$work/ours.out")" '^registered ours$'
check "python-zeroconf resolves our service" "$($python "$zeroconf" find ours 4)" '^resolved ours 127\.0\.0\.1 4711$'
check "a second process of ours finds and resolves it" "$("$peer" browse _sockwell._tcp 3)" '^found ours [^ ]+\.local\. 127\.0\.0\.1 4711$'

# 2. A name taken on the link is renamed.
"$peer" register ours 4712 4 >"$work/twin.out" 2>&1 &
for _ in $(seq 60); do grep -q registered "$work/twin.out" && break; sleep 0.1; done
check "a conflicting name is renamed" "$(cat "$work/twin.out")" '^registered ours #2$'

# 3. A peer's service is found, resolved and connected; its goodbye is a removal.
$python "$zeroconf" announce theirs 5 >"$work/theirs.out" 2>&1 &
for _ in $(seq 50); do grep -q announced "$work/theirs.out" && break; sleep 0.1; done
port=$(awk '/announced/ {print $2}' "$work/theirs.out")
"$peer" browse _sockwell._tcp 8 >"$work/browse.out" 2>&1 &
browser=$!
check "the peer's service is resolved and answers a connection" "$("$peer" request theirs 4)" '^response pong$'
wait "$browser"
browse=$(cat "$work/browse.out")
check "the peer's service is found with its address" "$browse" "^found theirs [^ ]+ 127\.0\.0\.1 $port\$"
check "the peer's goodbye is a removal" "$browse" '^removed theirs$'
wait

# 4. Seen on several interfaces (a veth pair the test makes inside its
#    namespace), a service is still reported once and removed once.
ip link add drt0 type veth peer name drt1
ip addr add 10.77.0.1/24 dev drt0
ip addr add 10.77.0.2/24 dev drt1
ip link set drt0 multicast on up
ip link set drt1 multicast on up
sed 's/^Interfaces=lo$/Interfaces=lo,drt0,drt1/' "$work/settings.ini" >"$work/multi.ini"
SOCKWELL_SETTINGS=$work/multi.ini "$peer" register multi 4800 6 >"$work/multi.out" 2>&1 &
for _ in $(seq 50); do grep -q registered "$work/multi.out" && break; sleep 0.1; done
browse=$(SOCKWELL_SETTINGS=$work/multi.ini "$peer" browse _sockwell._tcp 6)
check "a service seen on three interfaces is found once" "$(grep -c '^found multi ' <<<"$browse")" '^1$'
check "and removed once" "$(grep -c '^removed multi$' <<<"$browse")" '^1$'
wait

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
