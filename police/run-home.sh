# The police kind's first-run home for scripts/run.sh, which sources this with $bin (the programs' folder)
# set: the virtual reader in device/ with a guest record on it, and an Option.ini with the port and the
# folder.
run_kind=police
run_prepare_home() {  # HOME PORT (empty: the kind's default)
  "$bin/virtual-device" police "$1/device" init
  "$bin/virtual-device" police "$1/device" put RoomNo=0815 "EnterTime=$(date '+%Y-%m-%d %H:%M:%S')" \
    IdCardTypeID=11 IdCardNo=110101199001011234 Name=李雷 Nationality=中国 GenderID=1 \
    CountryCode=CHN ProvinceCode=11 Address=北京市东城区 Birthday=1990-01-01
  # The device folder is named relative to the home, so the home can move.
  printf '[SysOption]\r\nPolicePortNo=%s\r\n[PoliceOption]\r\nFolder=device\r\n' "${2:-8885}" > "$1/Option.ini"
}
