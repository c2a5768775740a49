#!/usr/bin/env bash
# The keybridge installers. Both: the tables that make the install (the programs of the package's
# architecture in Program Files, the Start-menu entries, the custom actions that make the first home and
# register its service, the service's control). The win64 one installed and removed with Wine's msiexec:
# the files in place, the first home with the sample settings, its virtual encoder and its database, the
# service Keybridge@desk1 registered and running and serving a first card on the product's port 8886,
# the Start-menu entries; the uninstall removes the programs, the service and the entries and leaves the
# home with its settings, log and card.
#
# It runs in a network namespace of its own, with a Wine prefix of its own started there, so that the
# service's default port is its alone: no other program on this machine can hold it, nor see it.
#
# Usage: tests/windows/installer_test.sh PACKAGE-DIR LINUX-BUILD
# PACKAGE-DIR holds keybridge-win32.msi and keybridge-win64.msi (scripts/package-windows.sh); LINUX-BUILD
# holds bin/keybridge-client and bin/virtual-encoder.
set -euo pipefail

PACKAGES=$(realpath "${1:?usage: installer_test.sh PACKAGE-DIR LINUX-BUILD}")
LINUX=$(realpath "${2:?usage: installer_test.sh PACKAGE-DIR LINUX-BUILD}")
if [[ -z ${KEYBRIDGE_INSTALLER_NETNS:-} ]]; then
    unset WINEPREFIX
    exec env KEYBRIDGE_INSTALLER_NETNS=1 unshare --net bash -c 'ip link set lo up && exec bash "$@"' - "$0" "$@"
fi
LIMIT=120
WORK=$(mktemp -d)
. "$(dirname "$0")/wine_services.sh"
# No menu entries or file types of the installed programs on this machine's desktop.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=};winemenubuilder.exe=d"
table() { msiinfo export "$1" "$2" | tail -n +4; }

# What both installers hold, read from their tables and their cabinet.
programs="keybridge.exe keybridge-client.exe keybridge-pms.exe virtual-encoder.exe virtual-device.exe encoder-host.exe ICDLL.dll"
for pair in win32:14c:Intel win64:8664:x64; do
    IFS=: read -r name machine platform <<<"$pair"
    msi=$PACKAGES/keybridge-$name.msi
    check "keybridge-$name.msi is for $platform" bash -c 'msiinfo suminfo "$1" | grep -q "^Template: $2;"' - "$msi" "$platform"
    files=$(table "$msi" File | cut -f3 | sort | tr '\n' ' ')
    check "keybridge-$name.msi installs its files: $files" test "$files" = \
        "EncoderHost.ini.sample ICDLL.dll Option.ini.sample README.txt encoder-host.exe keybridge-client.exe keybridge-pms.exe keybridge.exe virtual-device.exe virtual-encoder.exe "
    extracted=$WORK/$name
    mkdir -p "$extracted"
    (cd "$extracted" && msiextract "$msi" >/dev/null)
    for program in $programs; do
        file=$(find "$extracted" -name "$program" | head -1)
        check "keybridge-$name.msi: $program is a Windows program for machine 0x$machine" python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
sys.exit(0 if data[:2] == b"MZ" and data[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", data, pe + 4)[0] == int(sys.argv[2], 16) else 1)
' "$file" "$machine"
    done
    actions=$(table "$msi" CustomAction | cut -f1,3,4 | tr '\t' ' ')
    check "keybridge-$name.msi makes the first home and registers its service" test "$actions" = \
        'NewHome keybridge.exe --home "[DESKHOME]\" --new-home
InstallDeskService keybridge.exe install --name desk1 --home "[DESKHOME]\"'
    check "keybridge-$name.msi starts the service at the install and removes it at the uninstall" \
        bash -c 'msiinfo export "$1" ServiceControl | tail -n +4 | grep -qP "^DeskService\tKeybridge@desk1\t163\t"' - "$msi"
    check "keybridge-$name.msi has the Start-menu entries keybridge and README" \
        test "$(table "$msi" Shortcut | cut -f2,3 | sort | tr '\t\n' ': ')" = "MENU:README MENU:keybridge "
done

# The win64 installer under Wine.
echo "installer_test: a Wine prefix in $WINEPREFIX"
prepare_prefix || exit 1
drive=$WINEPREFIX/drive_c
program_dir="$drive/Program Files/keybridge"
home=$drive/ProgramData/keybridge/desk1
# Wine lays a per-machine install's Start menu in the user's (Windows in the one of all users).
menus=("$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/keybridge"
    "$drive/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/keybridge")
menu_has() { local m; for m in "${menus[@]}"; do [[ -f $m/$1 ]] && return 0; done; return 1; }
menu_gone() { local m; for m in "${menus[@]}"; do [[ -e $m ]] && return 1; done; return 0; }
log_text() { cat "$home"/*.LOG 2>/dev/null | iconv -f GBK -t UTF-8 | tr -d '\r'; }

cp "$PACKAGES/keybridge-win64.msi" "$WORK/"
set +e
w msiexec /i "$(winpath "$WORK/keybridge-win64.msi")" /qn /l*v "$(winpath "$WORK/install.log")" >/dev/null
code=$?
set -e
check "msiexec /i keybridge-win64.msi /qn: exit $code" test "$code" = 0
[[ $code == 0 ]] || { tail -40 "$WORK/install.log" 2>/dev/null; exit 1; }
for file in $programs Option.ini.sample EncoderHost.ini.sample README.txt; do
    check "installed: Program Files\\keybridge\\$file" test -f "$program_dir/$file"
done
check "the first home's settings are the sample's, with AppPath naming its encoder" bash -c '
    diff <(iconv -f GBK -t UTF-8 "$1/Option.ini" | tr -d "\r") \
         <(tr -d "\r" <"$2" | sed "s|^AppPath=\$|AppPath=C:\\\\ProgramData\\\\keybridge\\\\desk1\\\\encoder|")' - "$home" \
    "$(dirname "$0")/../../packaging/Option.ini.sample"
check "the first home's encoder finds a blank card whenever its slot is empty" \
    grep -qx "dispenser=on" "$home/encoder/virtual-encoder.conf"
check "the first home's database has both tables" \
    test "$(sqlite3 "$home/Client.mdb" "select name from sqlite_master where type = 'table' order by name" | tr '\n' ' ')" = \
    "T_IssueCardRecord T_Room "
image='"C:\Program Files\keybridge\keybridge.exe" "--service" "--name" "desk1" "--home" "C:\ProgramData\keybridge\desk1\\"'
check "the service is registered for the first home" bash -c '[[ $1 == *"ImagePath REG_"*"SZ $2"* ]]' - \
    "$(registration Keybridge@desk1)" "$image"
took=$(wait_state Keybridge@desk1 RUNNING 30) && check "the service runs after the install (${took}s)" true ||
    check "the service runs after the install: $(state Keybridge@desk1)" false
check "the Start-menu entry keybridge" menu_has keybridge.lnk
check "the Start-menu entry README" menu_has README.lnk

# The first card, as the README says, on the product's port.
deadline=$((SECONDS + LIMIT))
until log_text | grep -q "监听地址: 0.0.0.0:8886" || ((SECONDS > deadline)); do sleep 0.2; done
answer=$(timeout "$LIMIT" "$LINUX/bin/keybridge-client" --timeout 60 issue --building 1 --floor 2 --room 15 \
    --checkin "2024-01-31 14:20" --checkout "2024-02-01 12:00" --guest 张三 2>&1) || true
check "the installed service issues the first card: $answer" test "$answer" = \
    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>发卡成功</ResultMessage><CardNo>20152401311420</CardNo></DoorResponse>"
card=$("$LINUX/bin/virtual-encoder" show "$home/encoder")
check "the card is on the first home's encoder: $card" test "${card#guest 001002015}" != "$card"
settings=$(sha256sum <"$home/Option.ini")

set +e
w msiexec /x "$(winpath "$WORK/keybridge-win64.msi")" /qn /l*v "$(winpath "$WORK/uninstall.log")" >/dev/null
code=$?
set -e
check "msiexec /x keybridge-win64.msi /qn: exit $code" test "$code" = 0
check "the uninstall removes the programs" test ! -e "$program_dir"
service_gone() { wait_state Keybridge@desk1 NONE 30 >/dev/null; }
check "the uninstall removes the service" service_gone
check "the uninstall removes the Start-menu folder" menu_gone
check "the home stays with its settings unchanged" test "$(sha256sum <"$home/Option.ini")" = "$settings"
check "the home keeps its log, with the card" bash -c 'grep -q "房间(15)发卡成功" <<<"$1"' - "$(log_text)"
check "the home keeps its database and its encoder's card" bash -c \
    'test -f "$1/Client.mdb" && "$2/bin/virtual-encoder" show "$1/encoder" | grep -q "^guest 001002015"' - "$home" "$LINUX"

finish installer_test
