#!/usr/bin/env bash
# Makes the Wine prefix WINEPREFIX show the native forms as a Chinese desk PC shows them, on a display
# without a window manager (Xvfb):
#   - WenQuanYi Micro Hei (Debian's fonts-wqy-microhei) in the prefix's fonts, linked first for Tahoma and
#     "MS Shell Dlg", the forms' font, which stands for Tahoma, so that Chinese text has its glyphs;
#   - Wine's marlett.ttf (fonts-wine) in the prefix, for the glyphs of the caption buttons;
#   - Managed=N: Wine draws every window's frame itself, as no window manager does it under Xvfb.
# Run the programs with LANG=zh_CN.UTF-8 (LC_ALL, and LOCPATH where the locale was made with localedef).
# Usage: WINEPREFIX=... scripts/wine-chinese-desktop.sh [WINE]   (WINE: the command that runs a Windows
# program, default Debian's wine64)
set -euo pipefail
read -ra wine <<<"${1:-${WINE:-/usr/lib/wine/wine64}}"
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX/drive_c" ] || {
  echo "wine-chinese-desktop: WINEPREFIX names no Wine prefix" >&2
  exit 1
}
wqy=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
marlett=/usr/share/wine/fonts/marlett.ttf
for font in "$wqy" "$marlett"; do
  [ -f "$font" ] || { echo "wine-chinese-desktop: no $font (fonts-wqy-microhei, fonts-wine)" >&2; exit 1; }
done
fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
cp "$wqy" "$marlett" "$fonts/"

link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
chinese='wqy-microhei.ttc,WenQuanYi Micro Hei'
reg() {
  WINEDEBUG=-all timeout 120 "${wine[@]}" reg add "$@" /f >/dev/null || {
    echo "wine-chinese-desktop: reg add $* failed in $WINEPREFIX" >&2
    exit 1
  }
}
reg "$link" /v Tahoma /t REG_MULTI_SZ /d "$chinese"
reg "$link" /v "MS Shell Dlg" /t REG_MULTI_SZ /d "$chinese"
reg "$substitutes" /v "MS Shell Dlg" /d Tahoma
reg 'HKCU\Software\Wine\X11 Driver' /v Managed /d N
