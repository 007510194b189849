#!/usr/bin/env bash
# Installs the Debian packages the board needs to build, test and run, when missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkgconf libsqlite3-dev sqlite3 libgtest-dev libgmock-dev
          libbenchmark-dev libcrypt-dev libtelnet-dev libssh-dev lrzsz expect telnet
          openssh-client sshpass clang
          libclang-rt-14-dev libboost-context-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
