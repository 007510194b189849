#!/usr/bin/env bash
# Installs the Debian packages the board needs to build, test and run, when missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkgconf libsqlite3-dev sqlite3 libgtest-dev libgmock-dev
          libbenchmark-dev libcrypt-dev libtelnet-dev libssh-dev lrzsz expect telnet
          openssh-client sshpass clang libclang-rt-14-dev libboost-context-dev
          libwebsockets-dev libuv1-dev chromium libcurl4-openssl-dev libgmime-3.0-dev
          libxml2-dev python3-aiosmtpd)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# Node.js and npm may come with the machine from elsewhere; Debian's only when they are absent.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
# The browser terminal's scripts (built into the board) and the browser tests' driver, at
# the versions of package-lock.json; no browser is downloaded (the tests use Debian's).
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
