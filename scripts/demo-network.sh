#!/bin/sh
# Inside a private network namespace (tests/wrappers/run-in-netns.sh): a virtual router module
# with two modules behind it and a local update mirror, then the real updater through the whole
# firmware cycle: discover, list the builds, download one, install it, discover again.
# Exits 0 only when the module runs the new build and its flash holds the image that was sent.
# UPDATER_BIN names the directory of the built programs (build/bin); UPDATER_DEMO_MODULE_OPTIONS
# adds options to the virtual module (a loader fault, say), to see the demo notice what goes wrong.
set -eu
bin="${UPDATER_BIN:-$(dirname "$0")/../build/bin}"
bin="$(cd "$bin" && pwd)"

if [ -z "${UPDATER_NETNS:-}" ]; then
  echo "demo-network.sh: run me through tests/wrappers/run-in-netns.sh (as root), so that" \
       "discovery stays on a private network" >&2
  exit 2
fi

serial=40F5849A
old_build=99528558
new_build=99528601
new_version=2.2.0
# The program finds its home in the user database before HOME, so it runs as a user that has no
# entry there, in a user namespace of its own: the store then lands in the scratch HOME and the
# real user's store is never touched.
store_user=54321

scratch="$(mktemp -d)"
HOME="$(mktemp -d)"
export HOME
module=
mirror=
finish() {
  set +e
  [ -n "$module" ] && kill "$module" 2>/dev/null && wait "$module" 2>/dev/null
  [ -n "$mirror" ] && kill "$mirror" 2>/dev/null && wait "$mirror" 2>/dev/null
  rm -rf "$scratch" "$HOME"
}
trap finish EXIT
trap 'exit 130' INT TERM

if getent passwd "$store_user" >/dev/null ||
   ! unshare --map-user="$store_user" --map-group="$store_user" true 2>/dev/null; then
  echo "demo-network.sh: can't run the updater as a user without a home of its own" \
       "(user namespaces unavailable?); not touching the real store" >&2
  exit 2
fi

# Waits (10 s at most) for the "ready ADDRESS:PORT" line of the program NAME with process PID
# in FILE, and prints ADDRESS:PORT.
wait_ready() {
  for _ in $(seq 100); do
    if grep -q '^ready ' "$1"; then sed -n 's/^ready //p' "$1"; return 0; fi
    kill -0 "$3" 2>/dev/null || break
    sleep 0.1
  done
  echo "demo-network.sh: $2 did not start" >&2
  return 1
}

# Shows the command as an operator would type it, then runs it; a failed step ends the demo.
updater() {
  echo "\$ updater $*"
  status=0
  (cd "$HOME" && unshare --map-user="$store_user" --map-group="$store_user" "$bin/updater" "$@") ||
    status=$?
  echo
  if [ "$status" -ne 0 ]; then
    echo "FAILED: updater $* ended with status $status" >&2
    exit 1
  fi
}

# The new firmware: random bytes (they barely compress, as real images) behind a loader block,
# with the marker that makes the virtual module report the new build and version once it runs.
image="$scratch/image.bin"
head -c 6000 /dev/urandom >"$image"
mkdir -p "$scratch/mirror/$serial"
"$bin/bird-writer" "$scratch/mirror/$serial/$old_build.bird" --serial "$serial" \
  --build "$old_build" --version 2.1.7 --loader-size 300 --marker
"$bin/bird-writer" "$scratch/mirror/$serial/$new_build.bird" --serial "$serial" \
  --build "$new_build" --version "$new_version" --image "$image" --loader-size 300 --marker
echo "$new_build" >"$scratch/mirror/$serial/current"

"$bin/update-mirror" --root "$scratch/mirror" --port 0 --log "$scratch/mirror.log" \
  >"$scratch/mirror.ready" &
mirror=$!
url="http://$(wait_ready "$scratch/mirror.ready" update-mirror "$mirror")/cgi/u"

flash="$scratch/flash.bin"
# The extra options are meant to split into words.
# shellcheck disable=SC2086
"$bin/virtual-module" --address 10.77.0.1 --port 0 --serial "$serial" --model 0x13 \
  --version 2.1.7 --build "$old_build" --module 4:11112222:17:1.4.2:41 \
  --module 10:33334444:5:1.2.3:77 --answer-absent --discovery 10.77.0.1 \
  --load-reply after-restart --flash-dump "$flash" ${UPDATER_DEMO_MODULE_OPTIONS:-} \
  >"$scratch/module.ready" &
module=$!
address="$(wait_ready "$scratch/module.ready" virtual-module "$module")"

echo "virtual router $serial (build $old_build) on $address, modules 11112222 and 33334444 behind it"
echo "update mirror on $url offering builds $old_build and $new_build (current)"
echo

updater -D -t TCP
updater -D -r "$serial" -t TCP
updater -B -d "$serial" -u "$url"
updater -G -d "$serial" -u "$url"
# The download is in the scratch store, recorded as the device's latest download.
echo "\$ cat ~/.halvik/updater/$serial/.settings"
cat "$HOME/.halvik/updater/$serial/.settings"
echo
updater -U -d "$serial" -u "$url"
listing="$scratch/listing.txt"
updater -D -t TCP | tee "$listing"

if ! grep -q "^ *$serial .* $new_version ($new_build) " "$listing"; then
  echo "FAILED: the module does not report build $new_build" >&2
  exit 1
fi
# The flash holds the image byte for byte, except the twelve marker bytes bird-writer put at
# offset 0x60 (96), which the listing above has just read back as the new build.
if [ "$(wc -c <"$flash")" -ne "$(wc -c <"$image")" ] ||
   ! cmp -s -n 96 "$image" "$flash" || ! cmp -s -i $((96 + 12)) "$image" "$flash"; then
  echo "FAILED: the module's flash does not hold the image of build $new_build" >&2
  exit 1
fi
echo "The module runs build $new_build ($new_version); its flash holds the image that was sent."
