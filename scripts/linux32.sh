#!/bin/sh
# A native 32-bit Linux build on 64-bit Debian 12, running the unit suites
# and the export check with 32-bit pointers and SQLLEN, as the Windows DLL
# has them. Run as root, it installs what is missing (g++-multilib,
# unixodbc-dev:i386); otherwise it says what to install. Fails when anything
# fails.
#
# Environment: MRXODBC_LINUX32_BUILD_DIR (default build-linux32 in the
# source tree).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${MRXODBC_LINUX32_BUILD_DIR:-$root/build-linux32}
packages="cmake ninja-build googletest g++-multilib unixodbc-dev:i386"

missing=""
for package in $packages; do
    dpkg-query -W -f='${Status}\n' "$package" 2> /dev/null | grep -q '^install ok installed$' ||
        missing="$missing $package"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages:$missing"
        echo "as root: dpkg --add-architecture i386 && apt-get update &&" \
            "apt-get install --no-install-recommends$missing"
        exit 1
    fi
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    # Retried while another apt-get or dpkg holds the lock.
    for step in update "install --no-install-recommends$missing"; do
        attempt=1
        until DEBIAN_FRONTEND=noninteractive apt-get -y -q $step; do
            [ "$attempt" -lt 30 ] || exit 1
            attempt=$((attempt + 1))
            sleep 10
        done
    done
fi

cmake -S "$root" -B "$build" -G Ninja -DMRXODBC_BUILD_TOOLS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-linux-gnu.cmake"
cmake --build "$build"
# The real-driver suites need 32-bit drivers registered; the 64-bit machine's
# are not, so only the unit suites and the export check run here.
ctest --test-dir "$build" --output-on-failure -R '^(unit|exports)$'
