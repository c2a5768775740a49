#pragma once
// The controls that the card test dialogs (door lock, hand tag) share, at their places on a dialog "测试"
// of 599 x 394 pixels: each dialog lists them in its own tab order, with a number box of its own name.
// Main thread only.

#include "host/CardTestFields.h"
#include "win/WinForm.h"

namespace CardTestControls {
inline constexpr int Width = 599, Height = 394;
inline constexpr const char* Caption = "测试";
inline constexpr TControl OpenPortBtn = {"OpenPortBtn", TControlKind::Button, "打开串口", 144, 24, 75, 25};
inline constexpr TControl beepBtn = {"beepBtn", TControlKind::Button, "Beep", 280, 24, 75, 25};
inline constexpr TControl ClosePortBtn = {"ClosePortBtn", TControlKind::Button, "关闭串口", 424, 24, 75, 25};
inline constexpr TControl Label2 = {"Label2", TControlKind::Label, "楼号:", 104, 152, 27, 13};
inline constexpr TControl RoomBuildingCodeTxt = {
    "RoomBuildingCodeTxt", TControlKind::Edit, "", 160, 152, 71, 21};
inline constexpr TControl Label3 = {"Label3", TControlKind::Label, "楼层:", 248, 152, 27, 13};
inline constexpr TControl RoomFloorCodeTxt = {"RoomFloorCodeTxt", TControlKind::Edit, "", 280, 152, 71, 21};
inline constexpr TControl Label4 = {"Label4", TControlKind::Label, "房号:", 392, 152, 27, 13};
inline constexpr TControl RoomNoTxt = {"RoomNoTxt", TControlKind::Edit, "", 424, 152, 71, 21};
inline constexpr TControl Label7 = {"Label7", TControlKind::Label, "起始时间：", 96, 200, 60, 13};
inline constexpr TControl CheckInDateTimeTxt = {
    "CheckInDateTimeTxt", TControlKind::Edit, "", 160, 200, 121, 21};
inline constexpr TControl Label8 = {"Label8", TControlKind::Label, "到", 304, 200, 12, 13};
inline constexpr TControl CheckOutDateTimeTxt = {
    "CheckOutDateTimeTxt", TControlKind::Edit, "", 336, 200, 121, 21};
inline constexpr TControl WriteCardBtn = {"WriteCardBtn", TControlKind::Button, "写卡", 424, 248, 75, 25};
inline constexpr TControl IsCopyCheckBox = {
    "IsCopyCheckBox", TControlKind::CheckBox, "复制", 320, 256, 57, 17};
inline constexpr TControl Label1 = {"Label1", TControlKind::Label, "卡号", 104, 312, 24, 13};
inline constexpr TControl ReadCardBtn = {"ReadCardBtn", TControlKind::Button, "读卡", 320, 304, 75, 25};
inline constexpr TControl EraseCardBtn = {"EraseCardBtn", TControlKind::Button, "销卡", 424, 304, 75, 25};
// The number box, named by the dialog.
constexpr TControl NumberBox(const char* Name) {
    return {Name, TControlKind::Edit, "", 160, 304, 121, 21};
}
}  // namespace CardTestControls

// Shows Fields in the shared controls of Form, and reads them back as typed.
void ShowCardTestFields(TWinForm& Form, const TCardTestFields& Fields);
TCardTestFields CardTestFields(const TWinForm& Form);
