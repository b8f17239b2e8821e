#!/usr/bin/env bash
# Cross-builds the Windows build's third-party libraries, static, with Debian's MinGW-w64 compiler
# (POSIX thread model), from Debian's own source packages: OpenSSL, libcurl over Schannel, UnRAR's
# library, libtorrent-rasterbar with Boost's headers, and cpp-httplib's header for the tests' servers.
# apt fetches the pinned source packages and checks their hashes against the signed archive; nothing
# else is downloaded.
#
#   tools/windows-deps.sh CMAKE_TOOLCHAIN_FILE   prints the prefix holding the libraries
#
# The prefix is ${TAVIK_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varno-tavik/windows-deps}/KEY,
# KEY a digest of the pinned versions, the recipe's revision and the compiler's packages. A complete
# prefix (it holds .complete) is reused as it is; a changed pin or compiler builds a new one.
set -euo pipefail

toolchain="$1"
# What Debian bookworm ships. When the archive drops a version, pin the one `apt-cache showsrc` gives.
pins=(
  openssl=3.0.20-1~deb12u2
  curl=7.88.1-10+deb12u15
  unrar-nonfree=1:6.2.6-1+deb12u1
  libtorrent-rasterbar=2.0.8-1
  boost1.74=1.74.0+ds1-21
  cpp-httplib=0.11.4+ds-1+deb12u1
)
# Raised whenever the way the libraries are configured below changes.
recipe=1
triple=x86_64-w64-mingw32
jobs=2

log() { echo "tavik: windows-deps: $*" >&2; }
sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

compiler_packages="$(dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)"
key="$(printf '%s\n' "${pins[@]}" "recipe=$recipe" "$compiler_packages" | sha256sum | cut -c1-16)"
cache="${TAVIK_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varno-tavik/windows-deps}"
prefix="$cache/$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# Adds Debian's source archive (main and non-free) beside this machine's binary entries.
ensure_deb_src() {
  if grep -rqsE '^(Types:.*\bdeb-src\b|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ &&
    apt-cache showsrc unrar-nonfree 2>/dev/null | grep -q '^Package:'; then
    return 0
  fi
  log "adding Debian's source archive to apt"
  sudo_ tee /etc/apt/sources.list.d/varno-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  sudo_ apt-get update -qq
}

ensure_deb_src
started=$SECONDS
# An interrupted build goes on where it stopped: each library that was installed left a stamp.
work="$cache/build-$key"
mkdir -p "$work/src" "$prefix"
cd "$work/src"
if [ ! -f "$work/.fetched" ]; then
  log "fetching ${pins[*]}"
  rm -rf "${work:?}/src"/*
  # apt checks each file against the hashes of the .dsc, which the archive's signed index lists.
  apt-get source --download-only -qq "${pins[@]}" >/dev/null 2>&1 ||
    { log "apt-get source failed (has Debian replaced a pinned version?)"; apt-get source --download-only "${pins[@]}"; exit 1; }
  for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done
  touch "$work/.fetched"
fi
src() { find "$work/src" -maxdepth 1 -type d -name "$1-*" | head -1; }
# step NAME: true when NAME still has to be built (and says so).
step() {
  [ -f "$prefix/.built-$1" ] && return 1
  log "$1"
  step_started=$SECONDS
}
built() {
  touch "$prefix/.built-$1"
  log "$1 built in $((SECONDS - step_started)) s"
}

# A toolchain file of our own: the project's, with this prefix searched as well.
cat >"$work/toolchain.cmake" <<EOF
include("$toolchain")
list(APPEND CMAKE_FIND_ROOT_PATH "$prefix")
EOF
cmake_build() {
  local source="$1" build="$2"
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$build.log" 2>&1 || { tail -40 "$build.log"; exit 1; }
  cmake --build "$build" --parallel "$jobs" >>"$build.log" 2>&1 || { tail -40 "$build.log"; exit 1; }
  cmake --install "$build" >>"$build.log" 2>&1
}

if step openssl; then
  (
  cd "$(src openssl)"
  CC=gcc-posix ./Configure mingw64 no-shared no-tests no-module no-legacy --cross-compile-prefix="$triple-" \
    --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >"$work/openssl.log" 2>&1
  make -j"$jobs" build_libs >>"$work/openssl.log" 2>&1 || { tail -40 "$work/openssl.log"; exit 1; }
  make install_dev >>"$work/openssl.log" 2>&1
  )
  built openssl
fi

if step curl; then
  cmake_build "$(src curl)" "$work/curl" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
  -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
  -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  built curl
fi

if step unrar; then
  (
  cd "$(src unrar-nonfree)"
  # Its sources name two system headers in the case of Microsoft's SDK; MinGW's are in lower case.
  mkdir -p mingw-case
  echo '#include <powrprof.h>' >mingw-case/PowrProf.h
  echo '#include <wbemidl.h>' >mingw-case/Wbemidl.h
  # The objects of its static-lib target, and the Windows version check its Windows projects add.
  objects="$(make -s -f makefile -pn static-lib 2>/dev/null | sed -n 's/^\(OBJECTS\|LIB_OBJ\) *= *//p' | tr '\n' ' ')"
  for object in $objects isnt.o; do echo "${object%.o}.cpp"; done | sort -u |
    xargs -P "$jobs" -I{} "$triple-g++-posix" -O2 -w -DRARDLL -DSILENT -DRAR_SMP -DUNICODE -D_UNICODE \
      -Imingw-case -c {} -o "{}.o" >"$work/unrar.log" 2>&1 || { tail -40 "$work/unrar.log"; exit 1; }
  "$triple-ar" rcs libunrar.a ./*.cpp.o
  install -D -m644 libunrar.a "$prefix/lib/libunrar.a"
  # The header takes Win32's types from windows.h without including it; its installed copy does.
  mkdir -p "$prefix/include/unrar"
  { echo '#include <windows.h>'; cat dll.hpp; } >"$prefix/include/unrar/dll.hpp"
  install -D -m644 license.txt "$prefix/share/doc/unrar/license.txt"
  )
  built unrar
fi

if step boost; then
  # Each library of the source keeps its headers in libs/NAME/include/boost; together they are boost/.
  mkdir -p "$prefix/include/boost"
  find "$(src boost1.74)/libs" -maxdepth 4 -type d -path '*/include/boost' -exec cp -a {}/. "$prefix/include/boost/" \;
  built boost
fi

if step httplib; then
  # The upstream single header, with Debian's patches: Debian's binary package splits it into a
  # header and a shared library of its own.
  install -D -m644 "$(src cpp-httplib)/httplib.h" "$prefix/include/httplib.h"
  install -D -m644 "$(src cpp-httplib)/LICENSE" "$prefix/share/doc/cpp-httplib/LICENSE"
  built httplib
fi

if step libtorrent; then
  cmake_build "$(src libtorrent-rasterbar)" "$work/libtorrent" -Dstatic_runtime=OFF -Dbuild_tests=OFF \
  -Dbuild_examples=OFF -Dbuild_tools=OFF -Dpython-bindings=OFF -DOPENSSL_ROOT_DIR="$prefix" \
  -DOPENSSL_USE_STATIC_LIBS=ON -DBoost_INCLUDE_DIR="$prefix/include" -DCMAKE_CXX_STANDARD=17
  built libtorrent
fi

printf '%s\n' "${pins[@]}" "recipe=$recipe" "$compiler_packages" >"$prefix/versions.txt"
touch "$prefix/.complete"
rm -rf "$work"
log "built in $((SECONDS - started)) s into $prefix (this run)"
echo "$prefix"
