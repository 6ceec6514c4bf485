#!/usr/bin/env bash
# Installs the zepstream component into a fresh prefix, checks what the shared library exports,
# builds consumer.cpp against the installed files (through pkg-config or the CMake package) and
# runs it against the simulator.
#   install_test.sh pkgconfig|cmake BUILD_DIR ZEP_SIM CXX [SANITIZER]
set -euo pipefail
mode=$1 build=$2 sim=$3 cxx=$4 sanitize=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" --component zepstream >/dev/null
lib=$(find "$prefix" -name libzepstream.so.1)
[ -n "$lib" ] || { echo "FAIL: libzepstream.so.1 not installed"; exit 1; }
libdir=$(dirname "$lib")
for f in "$prefix/include/zepstream.h" "$libdir/libzepstream.so" "$libdir/pkgconfig/zepstream.pc" \
         "$libdir/cmake/zepstream/zepstreamConfig.cmake"; do
  [ -e "$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done

# The library names itself by its major version and exports exactly the eight functions, under
# their C++ names.
readelf -d "$lib" | grep -q 'SONAME.*\[libzepstream\.so\.1\]' || { echo "FAIL: SONAME"; exit 1; }
expected='_Z14ZEP_Disconnecti
_Z16ZEP_Get_filesizeP8_IO_FILE
_Z19ZEP_Recv_Recog_DataiiPcP8_IO_FILE
_Z19ZEP_Send_Audio_DataiPcs
_Z19ZEP_Send_Final_DataiPcii
_Z20ZEP_Recv_Header_DataiPiS_
_Z20ZEP_Send_Header_DataiPcS_
_Z21ZEP_Connect_To_ServerPci'
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' \
  | grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' | LC_ALL=C sort)
if [ "$exported" != "$expected" ]; then
  echo "FAIL: exported symbols differ"; echo "expected:"; echo "$expected"; echo "got:"; echo "$exported"
  exit 1
fi

flags=""
[ -n "$sanitize" ] && flags="-fsanitize=$sanitize"
case "$mode" in
  pkgconfig)
    export PKG_CONFIG_PATH=$libdir/pkgconfig
    # shellcheck disable=SC2046
    "$cxx" -std=c++17 $flags "$here/consumer.cpp" -o "$tmp/consumer" \
      $(pkg-config --cflags --libs zepstream) -Wl,-rpath,"$(pkg-config --variable=libdir zepstream)"
    consumer=$tmp/consumer
    ;;
  cmake)
    cmake -S "$here" -B "$tmp/cb" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$tmp/cb" >/dev/null
    consumer=$tmp/cb/consumer
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
# Proves the mangled names bind: the consumer needs them from the installed library.
nm -u "$consumer" | grep -q '_Z21ZEP_Connect_To_ServerPci' || { echo "FAIL: consumer binding"; exit 1; }

"$sim" --port 0 --exchanges 1 --code 1 --text "hello world" >"$tmp/sim.out" 2>&1 &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^zep-sim listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/sim.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: simulator did not start"; cat "$tmp/sim.out"; exit 1; }

out=$("$consumer" 127.0.0.1 "$port")
echo "$out"
echo "$out" | grep -qx 'code=1 size=11 result=hello world' || { echo "FAIL: consumer output"; exit 1; }

for _ in $(seq 100); do
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$sim_pid" 2>/dev/null; then echo "FAIL: simulator did not exit"; exit 1; fi
wait "$sim_pid" || { echo "FAIL: simulator exit status"; exit 1; }
sim_pid=""
grep -q 'user="consumer" type="PCM" audio_blocks=1 audio_bytes=320 final_frame=50 final_bytes=16000' \
  "$tmp/sim.out" || { echo "FAIL: simulator saw"; cat "$tmp/sim.out"; exit 1; }
echo PASS
