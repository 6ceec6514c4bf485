#!/usr/bin/env bash
# Builds the Debian packages of a built tree with CPack and checks them as the package tools see
# them: the files of each package, the control fields and maintainer scripts, that nothing
# carries a path of the build machine or debugging data, the systemd unit (systemd-analyze) and
# lintian's verdict (when lintian is installed); then installs them with dpkg into a throwaway
# root (unpacked, no maintainer script runs) and runs the installed daemon and tools once.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
# (grep -q in a pipe could end it early and fail the pipe: the greps below read it all.)
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3
tmp=$(mktemp -d)
lintian_pid=""
cleanup() {
  if [ -n "$lintian_pid" ]; then kill "$lintian_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -B "$tmp/dist" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; echo "FAIL: cpack"; exit 1; }
arch=$(dpkg --print-architecture)
deb() { echo "$tmp/dist/$1_${version}_$arch.deb"; }
libraries="asrclient tlswrap raxonet zepstream"
packages="callbotd callbot-tools"
for lib in $libraries; do packages="$packages lib${lib}1 lib$lib-dev"; done
for p in $packages; do
  [ -f "$(deb "$p")" ] || { ls "$tmp/dist"; echo "FAIL: package $p not built"; exit 1; }
done
# lintian takes a while: it runs beside the checks below.
if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$tmp"/dist/*.deb >"$tmp/lintian.log" 2>&1 &
  lintian_pid=$!
fi
extra=$(find "$tmp/dist" -maxdepth 1 -name '*.deb' | wc -l)
[ "$extra" -eq 10 ] || fail "$extra packages built, expected 10: $(ls "$tmp/dist")"

# ---- contents ---------------------------------------------------------------------------------
files() { dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|'; }
has() {
  local p=$1 list
  shift
  list=$(files "$p")
  for f; do grep -qxF "$f" <<<"$list" || fail "$p lacks $f"; done
}
doc=/usr/share/doc
has callbotd /usr/bin/callbotd /usr/lib/systemd/system/callbotd.service \
  /etc/callbot/config/vekbot.xml $doc/callbotd/copyright $doc/callbotd/README.md \
  $doc/callbotd/grafana-dashboard.json $doc/callbotd/docs/operations.md \
  $doc/callbotd/docs/configuration.md
has callbot-tools /usr/bin/callsim /usr/bin/botsim /usr/bin/lvcsr-sim /usr/bin/tts-sim \
  /usr/bin/zep-sim /usr/bin/gcloud-sim $doc/callbot-tools/copyright \
  /usr/share/callbot-tools/botsim/demo.txt $doc/callbot-tools/botsim/README.md \
  $doc/callbot-tools/callsim/README.md $doc/callbot-tools/gcloud-sim/README.md
for lib in $libraries; do
  has "lib${lib}1" "/usr/lib/lib$lib.so.1" "/usr/lib/lib$lib.so.$version" "$doc/lib${lib}1/copyright"
  has "lib$lib-dev" "/usr/lib/lib$lib.so" "/usr/lib/lib$lib.a" "/usr/lib/pkgconfig/$lib.pc" \
    "/usr/lib/cmake/$lib/${lib}Config.cmake" "/usr/lib/cmake/$lib/${lib}ConfigVersion.cmake" \
    "/usr/lib/cmake/$lib/${lib}Targets.cmake" "$doc/lib$lib-dev/copyright"
  files "lib${lib}1" | grep -E '\.(a|so|h|pc)$' >/dev/null && fail "lib${lib}1 carries development files"
done
has libasrclient-dev /usr/include/callbot/asrclient.h
has libtlswrap-dev /usr/include/callbot/tlswrap.h /usr/include/callbot/lvcsr_sock_head.h
has libraxonet-dev /usr/include/callbot/raxonet.h
has libzepstream-dev /usr/include/callbot/zepstream.h
for p in $packages; do
  files "$p" | grep -E '^/usr/include/[^/]+$' >/dev/null && fail "$p: headers directly in /usr/include"
done
# dpkg refuses to install two packages that hold the same file.
for p in $packages; do files "$p"; done | sort | uniq -d >"$tmp/twice"
[ -s "$tmp/twice" ] && fail "files in two packages: $(cat "$tmp/twice")"

# ---- control fields ---------------------------------------------------------------------------
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
depends_on() {  # depends_on PACKAGE TEXT...: each TEXT appears in the Depends field
  local p=$1 d
  shift
  d=$(field "$p" Depends)
  for t; do grep -qF -- "$t" <<<"$d" || fail "$p: Depends '$d' lacks '$t'"; done
}
for p in $packages; do
  [ "$(field "$p" Package)" = "$p" ] || fail "$p: Package field"
  [ "$(field "$p" Version)" = "$version" ] || fail "$p: Version $(field "$p" Version)"
  [ "$(field "$p" Architecture)" = "$arch" ] || fail "$p: Architecture"
  [ -n "$(field "$p" Maintainer)" ] || fail "$p: no Maintainer"
  [ -n "$(field "$p" Description)" ] || fail "$p: no Description"
done
# Computed by dpkg-shlibdeps: the C library and the system libraries the programs use.
depends_on callbotd adduser "libc6 (>=" libcurl4 libssl3 libespeak-ng1 libpocketsphinx3 pocketsphinx-en-us
depends_on callbot-tools "libc6 (>=" libsndfile1
for lib in $libraries; do
  depends_on "lib${lib}1" "libc6 (>="
  depends_on "lib$lib-dev" "lib${lib}1 (= $version)"
  dpkg-deb -I "$(deb "lib${lib}1")" shlibs | grep -x "lib$lib 1 lib${lib}1 (>= $version)" >/dev/null \
    || fail "lib${lib}1: shlibs"
done
depends_on libtlswrap1 libssl3
depends_on libasrclient1 "libtlswrap1 (= $version)"
depends_on libasrclient-dev "libtlswrap-dev (= $version)"
depends_on libtlswrap-dev libssl-dev
[ "$(dpkg-deb -I "$(deb callbotd)" conffiles)" = /etc/callbot/config/vekbot.xml ] \
  || fail "callbotd: conffiles"

# ---- files: no path of this machine, no debugging data, the service's settings -----------------
root=$tmp/root
for p in $packages; do
  dpkg-deb -x "$(deb "$p")" "$root"
  mkdir -p "$tmp/control"
  dpkg-deb -e "$(deb "$p")" "$tmp/control/$p"
done
for path in "$source" "$build" "$tmp"; do
  found=$(grep -rlF "$path" "$root" "$tmp/control" || true)
  [ -n "$found" ] && fail "files carry the build path $path: $found"
done
while read -r f; do
  if readelf -S "$f" 2>/dev/null | grep '\.debug_info' >/dev/null; then fail "not stripped: ${f#"$root"}"; fi
done < <(find "$root/usr/bin" "$root/usr/lib" -type f \( -perm -u+x -o -name '*.a' -o -name '*.so*' \))
for script in postinst prerm postrm; do
  f=$tmp/control/callbotd/$script
  [ -x "$f" ] || fail "callbotd: $script missing or not executable"
  sh -n "$f" || fail "callbotd: $script does not parse"
done
grep -q 'adduser --system' "$tmp/control/callbotd/postinst" || fail "postinst creates no user"
unit=$root/usr/lib/systemd/system/callbotd.service
grep -qx 'ExecStart=/usr/bin/callbotd' "$unit" || fail "unit: ExecStart"
grep -qx 'ExecStartPre=/usr/bin/callbotd --check-config' "$unit" || fail "unit: ExecStartPre"
[ "$("$root/usr/bin/callbotd" --version)" = "callbotd $version" ] || fail "callbotd --version"
grep -qx 'Environment=ZIVAZ_ROOT=/etc/callbot' "$unit" || fail "unit: ZIVAZ_ROOT"
grep -q '<PATH>/var/log/callbot</PATH>' "$root/etc/callbot/config/vekbot.xml" || fail "config: log path"
grep -q '<PATH>/var/lib/callbot/voice</PATH>' "$root/etc/callbot/config/vekbot.xml" \
  || fail "config: voice path"

# ---- the unit ---------------------------------------------------------------------------------
if command -v systemd-analyze >/dev/null; then
  # Verified inside the package's own tree (ExecStart must exist there), with this machine's
  # targets and slices beside it for the unit's dependencies. Any message is a failure.
  vroot=$tmp/verify-root
  cp -a "$root" "$vroot"
  cp /lib/systemd/system/*.target /lib/systemd/system/*.slice "$vroot/usr/lib/systemd/system/"
  if ! systemd-analyze verify --root="$vroot" /usr/lib/systemd/system/callbotd.service \
      >"$tmp/verify.log" 2>&1 || [ -s "$tmp/verify.log" ]; then
    cat "$tmp/verify.log"
    fail "systemd-analyze verify"
  fi
  # The exposure score, 0 (locked down) to 10 (unprotected): "OK" ends below 5.0.
  systemd-analyze security --offline=yes --root="$root" --threshold=49 --no-pager \
    /usr/lib/systemd/system/callbotd.service >"$tmp/security.log" 2>&1 \
    || { cat "$tmp/security.log"; fail "systemd-analyze security above 4.9"; }
  tail -n 1 "$tmp/security.log"
else
  echo "systemd-analyze not installed: unit not verified"
fi

# ---- installed --------------------------------------------------------------------------------
# dpkg itself installs the packages into a root of their own (files only: no maintainer script
# runs, so nothing of this machine changes), and the installed programs run from there.
inst=$tmp/installed
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates"
: >"$inst/var/lib/dpkg/status"
debs=()
for p in $packages; do debs+=("$(deb "$p")"); done
dpkg --root="$inst" --force-not-root --force-depends --unpack "${debs[@]}" >"$tmp/dpkg.log" 2>&1 \
  || { cat "$tmp/dpkg.log"; fail "dpkg --unpack into a throwaway root"; }
for program in callbotd callsim botsim lvcsr-sim tts-sim zep-sim gcloud-sim; do
  [ "$("$inst/usr/bin/$program" --version 2>&1)" = "$program $version" ] \
    || fail "installed $program --version"
done
"$inst/usr/bin/botsim" --check --script "$inst/usr/share/callbot-tools/botsim/demo.txt" >/dev/null \
  || fail "installed botsim cannot read its installed script"
# The packaged configuration with this run's folders and free ports: checked, then served once.
run=$tmp/run
mkdir -p "$run/config"
# (Unpacked, not configured: dpkg keeps the conffile as .dpkg-new until it configures it.)
packaged=$inst/etc/callbot/config/vekbot.xml
[ -f "$packaged" ] || packaged=$packaged.dpkg-new
read -r http_port cs_port voice_port < <(python3 -c '
import socket
ss = [socket.socket() for _ in range(3)]
for s in ss: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in ss])')
sed -e "s|<PATH>/var/log/callbot</PATH>|<PATH>$run/log</PATH>|" \
    -e "s|<PATH>/var/lib/callbot/voice</PATH>|<PATH>$run/voice</PATH>|" \
    -e "s|<HTTP value=\"true\" port=\"[0-9]*\"|<HTTP value=\"true\" port=\"$http_port\"|" \
    -e "s|<CALLSIGNAL port=\"[0-9]*\"|<CALLSIGNAL port=\"$cs_port\"|" \
    -e "s|<VOICE port=\"[0-9]*\"|<VOICE port=\"$voice_port\"|" \
    "$packaged" >"$run/config/vekbot.xml"
ZIVAZ_ROOT=$run "$inst/usr/bin/callbotd" --check-config >"$tmp/check.log" 2>&1 \
  || { cat "$tmp/check.log"; fail "installed callbotd --check-config of the packaged configuration"; }
(cd "$run" && exec env -i ZIVAZ_ROOT="$run" "$inst/usr/bin/callbotd") >"$tmp/daemon.log" 2>&1 &
daemon_pid=$!
ready=""
for _ in $(seq 200); do
  if curl -fsS "http://127.0.0.1:$http_port/readyz" >/dev/null 2>&1; then ready=yes; break; fi
  kill -0 "$daemon_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ready" ] || { cat "$tmp/daemon.log"; fail "installed callbotd did not become ready"; }
kill -TERM "$daemon_pid" 2>/dev/null || true
status=0
wait "$daemon_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/daemon.log"; fail "installed callbotd ended with status $status"; }
grep -q "Service Stopped - signal" "$tmp/daemon.log" || fail "installed callbotd: no stop line"

# ---- lintian ----------------------------------------------------------------------------------
if [ -n "$lintian_pid" ]; then
  status=0
  wait "$lintian_pid" || status=$?
  lintian_pid=""
  [ "$status" -eq 0 ] || fail "lintian reports errors"
  sed 's|^|lintian: |' "$tmp/lintian.log"
else
  echo "lintian not installed: packages not linted"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo PASS
