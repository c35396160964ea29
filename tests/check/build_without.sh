#!/bin/sh
# The plain build on a machine without one of the packages it may use: in a
# mount namespace of its own, the package's headers, CMake files and
# libraries are hidden, and the source tree is configured and built as the
# README says.
#
#   gtest    GoogleTest. The program and dovra-check must come out, without
#            any test; asked for the tests, the configuration must fail and
#            say why.
#   mbedtls  Mbed TLS, which the Linux program needs. The configuration must
#            fail and name the package to install, before anything is built.
#
# Usage: build_without.sh SOURCE-DIRECTORY gtest|mbedtls (as root)
set -eu
source_dir=$1
package=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $package in
gtest)
  hidden_dirs="/usr/include/gtest /usr/include/gmock /usr/lib/x86_64-linux-gnu/cmake/GTest
               /usr/lib/x86_64-linux-gnu/cmake/gtest /usr/lib/x86_64-linux-gnu/cmake/gmock"
  hidden_files="/usr/lib/x86_64-linux-gnu/libgtest* /usr/lib/x86_64-linux-gnu/libgmock*"
  witness=/usr/include/gtest/gtest.h ;;
mbedtls)
  # What libmbedtls-dev installs; the shared libraries of the run-time packages stay.
  hidden_dirs="/usr/include/mbedtls /usr/include/psa"
  hidden_files="/usr/lib/x86_64-linux-gnu/libmbed*.a /usr/lib/x86_64-linux-gnu/libmbed*.so"
  witness=/usr/include/mbedtls/ssl.h ;;
*)
  echo "usage: $0 SOURCE-DIRECTORY gtest|mbedtls" >&2
  exit 2 ;;
esac

exec unshare -m sh -eu -c '
source_dir=$1
work=$2
package=$3
hidden_dirs=$4
hidden_files=$5
witness=$6
for dir in $hidden_dirs; do
  if [ -d "$dir" ]; then mount -t tmpfs none "$dir"; fi
done
for file in $hidden_files; do
  if [ -e "$file" ]; then mount --bind /dev/null "$file"; fi
done
if [ -e "$witness" ]; then echo "$package is still visible"; exit 1; fi

if [ "$package" = mbedtls ]; then
  if cmake -S "$source_dir" -B "$work/plain" -G Ninja >"$work/configure.log" 2>&1; then
    echo "configured without Mbed TLS"
    exit 1
  fi
  grep -q libmbedtls-dev "$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
  echo "configure refused without Mbed TLS and named libmbedtls-dev"
  exit 0
fi

cmake -S "$source_dir" -B "$work/plain" -G Ninja >"$work/configure.log"
cmake --build "$work/plain" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
test -x "$work/plain/dovra"
test -x "$work/plain/dovra-check"
if [ -e "$work/plain/tests" ]; then echo "tests were configured without GoogleTest"; exit 1; fi
"$work/plain/dovra" /? | grep -q "Dovra version"

if cmake -S "$source_dir" -B "$work/tests" -G Ninja -DBUILD_TESTING=ON >"$work/tests.log" 2>&1; then
  echo "BUILD_TESTING=ON configured without GoogleTest"
  exit 1
fi
grep -q GTest "$work/tests.log"
echo "built without GoogleTest; BUILD_TESTING=ON refused"
' sh "$source_dir" "$work" "$package" "$hidden_dirs" "$hidden_files" "$witness"
