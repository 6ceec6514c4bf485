#!/usr/bin/env bash
# Installs the four client libraries (runtime and development components) into a fresh prefix,
# checks what was installed, builds one program per library against the installed files (through
# pkg-config, or through the CMake packages with both the shared libraries and the archives) and
# runs each program against the matching simulator.
#   install_test.sh pkgconfig|cmake BUILD_DIR LVCSR_SIM TTS_SIM ZEP_SIM CC CXX [SANITIZER]
set -euo pipefail
# (grep -q in a pipe could end it early and fail the pipe: the greps below read it all.)
mode=$1 build=$2 lvcsr_sim=$3 tts_sim=$4 zep_sim=$5 cc=$6 cxx=$7 sanitize=${8:-}
here=$(cd "$(dirname "$0")" && pwd)
libraries="asrclient tlswrap raxonet zepstream"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix=$tmp/prefix
for lib in $libraries; do
  for component in "lib${lib}1" "lib${lib}-dev"; do
    cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
  done
done
libdir=$(dirname "$(find "$prefix" -name libzepstream.so.1)")
for f in asrclient.h tlswrap.h lvcsr_sock_head.h raxonet.h zepstream.h; do
  [ -f "$prefix/include/callbot/$f" ] || fail "include/callbot/$f not installed"
  [ -e "$prefix/include/$f" ] && fail "include/$f installed beside the system's headers"
done
for lib in $libraries; do
  for f in "lib$lib.so.1" "lib$lib.so" "lib$lib.a" "pkgconfig/$lib.pc" "cmake/$lib/${lib}Config.cmake" \
           "cmake/$lib/${lib}ConfigVersion.cmake" "cmake/$lib/${lib}Targets.cmake"; do
    [ -e "$libdir/$f" ] || fail "$f not installed"
  done
  # Each library names itself by its major version.
  readelf -d "$libdir/lib$lib.so.1" | grep "SONAME.*\[lib$lib\.so\.1\]" >/dev/null || fail "SONAME of lib$lib"
done

# libzepstream's functions keep their C++ names: callers bind to exactly these.
expected='_Z14ZEP_Disconnecti
_Z16ZEP_Get_filesizeP8_IO_FILE
_Z19ZEP_Recv_Recog_DataiiPcP8_IO_FILE
_Z19ZEP_Send_Audio_DataiPcs
_Z19ZEP_Send_Final_DataiPcii
_Z20ZEP_Recv_Header_DataiPiS_
_Z20ZEP_Send_Header_DataiPcS_
_Z21ZEP_Connect_To_ServerPci'
exported=$(nm -D --defined-only "$libdir/libzepstream.so.1" | awk '{print $3}' \
  | grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' | LC_ALL=C sort)
if [ "$exported" != "$expected" ]; then
  echo "expected:"; echo "$expected"; echo "got:"; echo "$exported"
  fail "libzepstream exports other names"
fi

flags=""
[ -n "$sanitize" ] && flags="-fsanitize=$sanitize"
bin=$tmp/bin
mkdir -p "$bin"
case "$mode" in
  pkgconfig)
    export PKG_CONFIG_PATH=$libdir/pkgconfig
    for lib in $libraries; do
      if [ "$lib" = zepstream ]; then compiler="$cxx -std=c++17" source=$lib\_consumer.cpp
      else compiler="$cc -std=c11" source=$lib\_consumer.c; fi
      # shellcheck disable=SC2046,SC2086
      $compiler $flags "$here/$source" -o "$bin/${lib}_consumer" $(pkg-config --cflags --libs "$lib") \
        -Wl,-rpath,"$(pkg-config --variable=libdir "$lib")"
    done
    variants=""
    ;;
  cmake)
    cmake -S "$here" -B "$tmp/cb" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bin" >/dev/null
    cmake --build "$tmp/cb" -j2 >/dev/null
    # The C libraries' archives from a project that enables only the C compiler.
    cmake -S "$here/c_only" -B "$tmp/cc" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Release -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bin" \
      >"$tmp/cc.log" 2>&1 || { cat "$tmp/cc.log"; fail "C-only project: configure"; }
    cmake --build "$tmp/cc" -j2 >"$tmp/cc.log" 2>&1 || { cat "$tmp/cc.log"; fail "C-only project: build"; }
    variants="_static"
    # The archives are linked in: the programs need no library of ours at run time.
    for lib in $libraries; do
      if readelf -d "$bin/${lib}_consumer_static" | grep "NEEDED.*lib\(asrclient\|tlswrap\|raxonet\|zepstream\)" >/dev/null; then
        fail "${lib}_consumer_static needs a shared library of ours"
      fi
    done
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
for lib in $libraries; do
  readelf -d "$bin/${lib}_consumer" | grep "NEEDED.*\[lib$lib\.so\.1\]" >/dev/null \
    || fail "${lib}_consumer does not use lib$lib.so.1"
done
# Proves the mangled names bind: the consumer needs them from the installed library.
nm -u "$bin/zepstream_consumer" | grep '_Z21ZEP_Connect_To_ServerPci' >/dev/null || fail "zepstream binding"

# start NAME PATTERN COMMAND...: starts a simulator and sets $port from its first output line.
start() {
  local name=$1 pattern=$2
  shift 2
  # The file exists before the simulator starts: the child opens it only when it runs, which on
  # a loaded machine can be after the first look below.
  : >"$tmp/$name.out"
  "$@" >"$tmp/$name.out" 2>&1 &
  pids+=($!)
  port=""
  for _ in $(seq 600); do  # up to a minute: a sanitizer build on a loaded machine starts slowly
    port=$(sed -n "s/$pattern/\\1/p" "$tmp/$name.out")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  cat "$tmp/$name.out"
  fail "$name did not start"
}
# The prefix is not a folder of the dynamic loader: libasrclient.so.1 finds libtlswrap.so.1 there
# through the library path, as on a machine with the libraries under /opt.
export LD_LIBRARY_PATH=$libdir
for lib in $libraries; do
  ldd "$bin/${lib}_consumer" | grep -F "lib$lib.so.1 => $libdir/lib$lib.so.1" >/dev/null \
    || fail "${lib}_consumer does not load the installed lib$lib.so.1"
done
# expect PROGRAM LINE ARGS...: runs a consumer and compares its result line ("name=..."; the
# libraries' own trace lines around it are left aside).
expect() {
  local program=$1 line=$2 out got
  shift 2
  out=$(cd "$tmp" && "$bin/$program" "$@") || { echo "$out"; fail "$program failed"; }
  got=$(grep -E '^[a-z]+=' <<<"$out" || true)
  echo "$program: $got"
  [ "$got" = "$line" ] || { echo "$out"; fail "$program printed '$got', expected '$line'"; }
}

mkdir -p "$tmp/certs"
certs=("$tmp/certs/ca.pem" "$tmp/certs/client.pem" "$tmp/certs/client.key")
start lvcsr-sim '^lvcsr-sim listening on 127\.0\.0\.1:\([0-9]*\) (TLS)$' \
  "$lvcsr_sim" --make-certs "$tmp/certs" --words "hello world"
lvcsr_port=$port
start tts-sim '^tts-sim: listening on 127\.0\.0\.1:\([0-9]*\) .*$' "$tts_sim" --no-udp
tts_port=$port
exchanges=1
[ -n "$variants" ] && exchanges=2
start zep-sim '^zep-sim listening on 127\.0\.0\.1:\([0-9]*\)$' \
  "$zep_sim" --exchanges "$exchanges" --code 1 --text "hello world"
zep_port=$port
zep_pid=${pids[-1]}

for variant in "" $variants; do
  expect "asrclient_consumer$variant" "result=hello world words=2" 127.0.0.1 "$lvcsr_port" "${certs[@]}"
  expect "tlswrap_consumer$variant" "reply=OPEN_OK" 127.0.0.1 "$lvcsr_port" "${certs[@]}"
  expect "raxonet_consumer$variant" "bytes=5760" 127.0.0.1 "$tts_port"
  expect "zepstream_consumer$variant" "code=1 size=11 result=hello world" 127.0.0.1 "$zep_port"
done

if [ "$mode" = cmake ]; then
  expect asrclient_consumer_c "result=hello world words=2" 127.0.0.1 "$lvcsr_port" "${certs[@]}"
  expect tlswrap_consumer_c "reply=OPEN_OK" 127.0.0.1 "$lvcsr_port" "${certs[@]}"
  expect raxonet_consumer_c "bytes=5760" 127.0.0.1 "$tts_port"
fi

# The streaming simulator ends after its exchanges and reports what it received.
for _ in $(seq 600); do
  kill -0 "$zep_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$zep_pid" 2>/dev/null && fail "zep-sim did not exit"
wait "$zep_pid" || fail "zep-sim exit status"
grep -q 'user="consumer" type="PCM" audio_blocks=1 audio_bytes=320 final_frame=50 final_bytes=16000' \
  "$tmp/zep-sim.out" || { cat "$tmp/zep-sim.out"; fail "zep-sim saw other data"; }
echo PASS
