# The door-lock kind's first-run home for scripts/run.sh, which sources this with $bin (the programs'
# folder) set: the virtual encoder as a card dispenser (a blank card is always there), an Option.ini that
# remembers check-in times and keeps an audit row per card, and an empty SQLite record store.
run_kind=door-lock
run_prepare_home() {  # HOME PORT (empty: the kind's default)
  "$bin/virtual-encoder" init "$1/encoder"
  "$bin/virtual-encoder" set "$1/encoder" dispenser on
  {
    [ -z "$2" ] || printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$2"
    printf '[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' \
      "$1/encoder"
  } > "$1/Option.ini"
  "$bin/keybridge" --home "$1" --create-database
}
