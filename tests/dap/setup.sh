#!/bin/sh
# Prepares the DAP tests: the test client from the lock file (npm ci, only
# when the lock file is newer than what is installed) and a built copy of
# the test program in the work dir.
# usage: setup.sh <tests/dap> <work dir>
set -eu
src=$1
work=$2
mkdir -p "$work"
(
  flock 9
  if [ ! -f "$src/node_modules/.package-lock.json" ] || [ "$src/package-lock.json" -nt "$src/node_modules/.package-lock.json" ]; then
    (cd "$src" && npm ci --no-audit --no-fund --loglevel=error)
  fi
  rm -rf "$work/DapApp"
  mkdir -p "$work/DapApp"
  (cd "$src/programs/DapApp" && tar cf - --exclude=bin --exclude=obj --exclude=out .) | (cd "$work/DapApp" && tar xf -)
  dotnet build "$work/DapApp/DapApp.csproj" -nologo -v q -clp:NoSummary -o "$work/DapApp/out" </dev/null
) 9>"$work/setup.lock"
