#!/usr/bin/env bash
# Checks the Debian packages with piuparts in a clean Debian 12 chroot: each is installed, removed
# and purged, and piuparts fails when a purge leaves files or folders behind (the state folders
# under /var/lib/callbot, the logs) or a maintainer script fails. Needs root, the packages piuparts
# and debootstrap (installed here when missing) and a Debian mirror, or a base tarball made once
# with "piuparts --save=/var/cache/piuparts/bookworm.tgz ..." (BASETGZ=...). Takes minutes, so it
# is not part of ctest or CI: run it before a release.
#   scripts/piuparts.sh [DIST_DIR]     (default dist/, where scripts/package.sh puts the packages)
# MIRROR=... picks the mirror (default http://deb.debian.org/debian).
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${1:-dist}
[ "$(id -u)" -eq 0 ] || { echo "piuparts.sh: run as root (piuparts makes chroots)"; exit 2; }
ls "$dist"/callbotd_*.deb >/dev/null 2>&1 \
  || { echo "piuparts.sh: no packages in $dist (scripts/package.sh makes them)"; exit 2; }

for p in piuparts debootstrap; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$p"
  fi
done

base=()
[ -n "${BASETGZ:-}" ] && base=(--basetgz="$BASETGZ")
# The daemon with the libraries it was built beside, then the tools and each library on its own.
status=0
for set in "callbotd" "callbot-tools" "libasrclient1 libtlswrap1" "libraxonet1" "libzepstream1" \
           "libasrclient-dev libtlswrap-dev libasrclient1 libtlswrap1" \
           "libraxonet-dev libraxonet1" "libzepstream-dev libzepstream1"; do
  debs=()
  for p in $set; do debs+=("$(ls "$dist"/"${p}"_*.deb)"); done
  echo "== piuparts: $set"
  piuparts --distribution=bookworm --mirror="${MIRROR:-http://deb.debian.org/debian}" \
    "${base[@]}" --no-upgrade-test "${debs[@]}" || status=1
done
[ "$status" -eq 0 ] && echo "piuparts: PASS" || echo "piuparts: FAIL"
exit "$status"
