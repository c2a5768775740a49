# The member-card kind's first-run home for scripts/run.sh, which sources this with $bin (the programs'
# folder) set: the virtual device in device/ with a card on it, and an Option.ini with the port and the
# folder.
run_kind=member-card
run_prepare_home() {  # HOME PORT (empty: the kind's default)
  "$bin/virtual-device" member-card "$1/device" init
  "$bin/virtual-device" member-card "$1/device" put --card-no M0001 --password 8642 \
    --expire-date "$(date -d '+1 year' +%F)" --guest 张三丰 --score 1200
  # The device folder is named relative to the home, so the home can move.
  printf '[SysOption]\r\nMemberPortNo=%s\r\n[MemberOption]\r\nFolder=device\r\n' "${2:-8883}" > "$1/Option.ini"
}
