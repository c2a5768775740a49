# Debian package sources the scripts add for themselves; sourced by install-deps.sh, build-windows.sh and
# wine32.sh. $sudo, when set, runs the writing.

# The machine's own Debian release (bookworm), from /etc/os-release.
debian_codename() {
  (. /etc/os-release && echo "${VERSION_CODENAME:-}")
}

# write_sources_entry NAME TYPE SUITE: /etc/apt/sources.list.d/keybridge-NAME.sources for Debian's main
# component of SUITE.
write_sources_entry() {
  printf '%s\n' "Types: $2" "URIs: http://deb.debian.org/debian" "Suites: $3" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    ${sudo:-} tee "/etc/apt/sources.list.d/keybridge-$1.sources" >/dev/null
}

# A deb-src entry for the machine's release, for apt-get source, unless there is one. True only when one
# was added (an apt-get update is then due); the reason on standard error when none can be.
add_source_entry() {
  grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ && return 1
  local codename
  codename=$(debian_codename)
  [ -n "$codename" ] || { echo "debian-sources: /etc/os-release names no Debian release" >&2; return 1; }
  write_sources_entry src deb-src "$codename"
}
