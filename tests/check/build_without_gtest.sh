#!/bin/sh
# The plain build on a machine without GoogleTest: in a mount namespace of
# its own, GoogleTest's headers, CMake files and libraries are hidden, and
# the source tree is configured and built as the README says. The program
# and dovra-check must come out, without any test; asked for the tests, the
# configuration must fail and say why.
# Usage: build_without_gtest.sh SOURCE-DIRECTORY (as root)
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

exec unshare -m sh -eu -c '
source_dir=$1
work=$2
for dir in /usr/include/gtest /usr/include/gmock /usr/lib/x86_64-linux-gnu/cmake/GTest \
           /usr/lib/x86_64-linux-gnu/cmake/gtest /usr/lib/x86_64-linux-gnu/cmake/gmock; do
  if [ -d "$dir" ]; then mount -t tmpfs none "$dir"; fi
done
for file in /usr/lib/x86_64-linux-gnu/libgtest* /usr/lib/x86_64-linux-gnu/libgmock*; do
  if [ -e "$file" ]; then mount --bind /dev/null "$file"; fi
done
if [ -e /usr/include/gtest/gtest.h ]; then echo "GoogleTest is still visible"; exit 1; fi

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
' sh "$source_dir" "$work"
