#!/usr/bin/env bash
# Builds a small project with the tree's CMake helpers and checks what a
# developer relies on: a second build with nothing changed does nothing, and
# a Q_OBJECT header added to a globbed folder is run through moc without
# any stamp being removed by hand.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$NMC_SOURCE_DIR/tests/cmake/probe/." "$work/src"
build=$work/build
step() { echo "-- $*"; }
nothing_to_do() {
  local out
  out=$(cmake --build "$build" 2>&1)
  if ! grep -q "no work to do" <<<"$out"; then
    echo "FAIL: a build with nothing changed did work:" >&2
    echo "$out" >&2
    exit 1
  fi
}

step "first build"
cmake -S "$work/src" -B "$build" -G Ninja -DNMC_SOURCE_DIR="$NMC_SOURCE_DIR" >/dev/null
cmake --build "$build" >/dev/null
step "nothing changed"
nothing_to_do

step "a Q_OBJECT header added to the library's folder"
cat >"$work/src/probe/Second.h" <<'HDR'
#pragma once
#include <QObject>

class Second : public QObject
{
    Q_OBJECT
signals:
    void fired();
};
HDR
printf '#include "Second.h"\n' >"$work/src/probe/Second.cpp"
cmake --build "$build" >"$work/added.log" 2>&1 || { cat "$work/added.log" >&2; exit 1; }
symbols=$(nm -C "$build/probe/libnmc_probe.a")
if ! grep -q ' [DdRr] Second::staticMetaObject' <<<"$symbols"; then
  echo "FAIL: the new header's class was not run through moc" >&2
  cat "$work/added.log" >&2
  exit 1
fi
step "nothing changed after it"
nothing_to_do

step "the header removed again"
rm "$work/src/probe/Second.h" "$work/src/probe/Second.cpp"
cmake --build "$build" >/dev/null
nothing_to_do
echo "1 passed, 0 failed"
