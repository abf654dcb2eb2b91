#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build the launcher,
# the packer and to run the tests under Wine. Quick when all is present.
set -euo pipefail

PACKAGES=(
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
  g++ cmake ninja-build googletest nlohmann-json3-dev zlib1g-dev
  openjdk-17-jdk-headless
  wine wine32:i386 wine64
  xvfb xauth imagemagick curl
  python3 python3-pytest python3-pytest-timeout python3-pefile python3-pil python3-jsonschema
  icoutils osslsigncode openssl nsis liblnk-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  name=${p%%:*}
  arch=${p#*:}; [ "$arch" = "$p" ] && arch=
  q=$name; [ -n "$arch" ] && q="$name:$arch"
  if ! dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
