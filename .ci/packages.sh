# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Sourced by the CI scripts. ensure_packages NAME...: installs the Debian
# packages among NAME... that this machine does not have yet, waiting up to
# ten minutes for another apt or dpkg run to finish.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # update takes the package lists' lock without waiting: retry it instead.
    local tries=0
    until apt-get -o DPkg::Lock::Timeout=600 update -q; do
      tries=$((tries + 1))
      [ "$tries" -lt 30 ] || return 1
      echo "== apt-get update failed (another apt may hold its lock); retrying in 20 s"
      sleep 20
    done
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
  fi
}
