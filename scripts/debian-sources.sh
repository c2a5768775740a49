# Debian package sources the scripts add for themselves; sourced by install-deps.sh, build-windows.sh and
# wine32.sh. Each function prints nothing, changes nothing when its entry is there, and returns 1 with
# the reason on standard error when it cannot be added.

# The machine's own Debian release (bookworm), from /etc/os-release.
debian_codename() {
  (. /etc/os-release && echo "${VERSION_CODENAME:-}")
}

# A deb-src entry for the machine's release, for apt-get source, unless there is one. True when one was
# added (an apt-get update is then due).
add_source_entry() {
  grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ && return 1
  local codename
  codename=$(debian_codename)
  [ -n "$codename" ] || { echo "debian-sources: /etc/os-release names no Debian release" >&2; return 1; }
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $codename" \
    "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    ${sudo:-} tee /etc/apt/sources.list.d/keybridge-src.sources >/dev/null
}
