#!/usr/bin/env bash
# What a user gets from "cmake --install" and from the packages, checked from
# a build tree: the installed tavrin (with nothing of the build tree) runs the
# bundled sample to its first stop with the shim installed beside it, the man
# page renders, bash completion offers the options, an unwritable prefix
# fails with one clear line and status 1, and cpack's .deb declares its
# dependencies, installs with dpkg and runs.
#
# usage: tests/install/run.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
ok() { echo "ok $*"; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tavrin lib/tavrin/libdbgshim.so share/man/man1/tavrin.1 \
         share/bash-completion/completions/tavrin share/zsh/site-functions/_tavrin; do
  [ -f "$prefix/$f" ] || fail "cmake --install left out $f"
done
ok "cmake --install into a temporary prefix"

# The bundled sample, stopped in its loop by the installed tavrin. An empty
# cache and no TAVRIN_SHIM: only the shim under lib/tavrin can be loaded.
cp -r "$root/examples/Hello" "$work/Hello"
rm -rf "$work/Hello/bin" "$work/Hello/obj"
out=$(cd "$work" && env -u TAVRIN_SHIM XDG_CACHE_HOME="$work/cache" DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 \
      "$prefix/bin/tavrin" --batch --break Program.cs:5 --project "$work/Hello" </dev/null 2>"$work/stderr") ||
  fail "the installed tavrin failed: $out $(cat "$work/stderr")"
grep -q "^Paused at .*/Program.cs:5 in Program.Main()" <<<"$out" || fail "no first stop: $out"
! grep -q "fetching dbgshim" "$work/stderr" || fail "the installed tavrin fetched a shim instead of its own"
ok "the installed tavrin stops in the bundled sample"

page=$(MANWIDTH=80 man -l -P cat "$prefix/share/man/man1/tavrin.1" 2>"$work/man.err")
[ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
grep -q "^COMMANDS" <<<"$page" && grep -q "break FILE:LINE|METHOD \[if COND\]" <<<"$page" &&
  grep -q -- "--break FILE:LINE" <<<"$page" || fail "the man page lacks its commands or options"
ok "man -l renders the page"

offered=$(bash -c 'source "$1"; COMP_WORDS=(tavrin --br); COMP_CWORD=1; _tavrin; printf "%s\n" "${COMPREPLY[@]}"' \
          _ "$prefix/share/bash-completion/completions/tavrin")
[ "$offered" = "--break" ] || fail "bash completion of --br offers '$offered'"
ok "bash completion offers --break"

touch "$work/a-file"
set +e
cmake --install "$build" --prefix "$work/a-file/sub" >"$work/unwritable.out" 2>&1
status=$?
set -e
[ "$status" -eq 1 ] || fail "an unwritable prefix ended with status $status"
grep -q "tavrin: cannot install into $work/a-file/sub: it is not a directory that can be written" \
  "$work/unwritable.out" || fail "no clear line for an unwritable prefix: $(cat "$work/unwritable.out")"
ok "an unwritable prefix fails with status 1"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null)
deb=$(ls "$work"/packages/tavrin_*.deb)
tgz=$(ls "$work"/packages/tavrin-*.tar.gz)
depends=$(dpkg-deb --info "$deb" | sed -n 's/^ Depends: //p')
for lib in libedit2 zlib1g libssl3; do
  grep -q "$lib" <<<"$depends" || fail ".deb does not depend on $lib: '$depends'"
done
listing=$(tar -tzf "$tgz")
grep -q "/bin/tavrin$" <<<"$listing" || fail ".tar.gz lacks bin/tavrin"
grep -q "/lib/tavrin/libdbgshim.so$" <<<"$listing" || fail ".tar.gz lacks the shim"
ok "cpack makes a .deb depending on $depends and a .tar.gz"

# dpkg installs it into a root of its own that knows this machine's packages.
if [ "$(id -u)" -ne 0 ]; then
  echo "not checked: installing the .deb with dpkg (needs root)"
  exit 0
fi
dpkg_root="$work/root"
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$dpkg_root/var/lib/dpkg/status"
touch "$dpkg_root/var/lib/dpkg/available"
# (It warns about every package whose file list it lacks: kept for a failure.)
dpkg --root="$dpkg_root" --log=/dev/null -i "$deb" >"$work/dpkg.out" 2>&1 ||
  fail "dpkg -i refused the package: $(grep -v 'files list file' "$work/dpkg.out")"
dpkg --root="$dpkg_root" -s tavrin | grep -q "^Status: install ok installed" || fail "dpkg does not list tavrin"
"$dpkg_root/usr/bin/tavrin" --version | grep -q "^tavrin [0-9]" || fail "the packaged tavrin does not run"
[ -f "$dpkg_root/usr/lib/tavrin/libdbgshim.so" ] && [ -f "$dpkg_root/usr/share/man/man1/tavrin.1" ] ||
  fail "the package lacks the shim or the man page"
ok "dpkg installs the .deb and its tavrin runs"
