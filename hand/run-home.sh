# The hand-tag kind's first-run home for scripts/run.sh, which sources this with $bin (the programs'
# folder) set: the virtual device in device/ with a tag on it, and an Option.ini with the port and the
# folder.
run_kind=hand-tag
run_prepare_home() {  # HOME PORT (empty: the kind's default)
  "$bin/virtual-device" hand-tag "$1/device" init
  "$bin/virtual-device" hand-tag "$1/device" put H-0815
  # The device folder is named relative to the home, so the home can move.
  printf '[SysOption]\r\nHandPortNo=%s\r\n[HandOption]\r\nFolder=device\r\n' "${2:-8886}" > "$1/Option.ini"
}
