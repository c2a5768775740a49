#include "encbench/win/Unit1.h"

#include "base/ThreadRules.h"
#include "encbench/BenchInfo.h"
#include "win/MessageBoxes.h"
#include "win/StatusLine.h"

namespace {

// Rows from top to bottom, in tab order; the buttons below them.
const TControl Controls[] = {
    {"Label1", TControlKind::CentredLabel, "房号", 8, 12, 60, 21},
    {"Edit1", TControlKind::Edit, "", 76, 12, 201, 21},
    {"Label2", TControlKind::CentredLabel, "楼号", 8, 40, 60, 21},
    {"Edit2", TControlKind::Edit, "", 76, 40, 201, 21},
    {"Label3", TControlKind::CentredLabel, "楼层", 8, 68, 60, 21},
    {"Edit3", TControlKind::Edit, "", 76, 68, 201, 21},
    {"Label4", TControlKind::CentredLabel, "卡号", 8, 96, 60, 21},
    {"Edit4", TControlKind::Edit, "", 76, 96, 201, 21, false},
    {"Label5", TControlKind::CentredLabel, "开始时间", 8, 124, 60, 21},
    {"DateTimePicker1", TControlKind::DatePicker, "", 76, 124, 100, 21},
    {"DateTimePicker3", TControlKind::TimePicker, "", 180, 124, 97, 21},
    {"Label6", TControlKind::CentredLabel, "结束时间", 8, 152, 60, 21},
    {"DateTimePicker2", TControlKind::DatePicker, "", 76, 152, 100, 21},
    {"DateTimePicker4", TControlKind::TimePicker, "", 180, 152, 97, 21},
    {"BOpenPort", TControlKind::Button, "打开串口", 9, 196, 51, 25},
    {"BRead", TControlKind::Button, "读卡", 63, 196, 51, 25},
    {"BWrite", TControlKind::Button, "写卡", 117, 196, 51, 25},
    {"BCancel", TControlKind::Button, "注销", 171, 196, 51, 25},
    {"BClossPort", TControlKind::Button, "关闭串口", 225, 196, 51, 25},
    {"OutcomeLabel", TControlKind::StatusLine, "", 9, 223, 267, 16},
};
// A system menu and a minimise button, no maximise button; the close box ends the program.
const TFormLayout FormLayout = {
    .Name = "Form1",
    .Caption = DefaultBenchCaption,
    .ClientWidth = 285,
    .ClientHeight = 240,
    .Position = TFormPosition::ScreenCentre,
    .Controls = Controls,
    .EnterButton = TBenchFormLogic::EnterButton,
    .CancelButton = "",
    .MinimiseButton = true,
    .TaskBarButton = true,
};

// The pickers hold wall-clock moments without a zone, as the card does.
SYSTEMTIME ToPicker(const TDateTimeParts& Moment) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(Moment.Year);
    time.wMonth = static_cast<WORD>(Moment.Month);
    time.wDay = static_cast<WORD>(Moment.Day);
    time.wHour = static_cast<WORD>(Moment.Hour);
    time.wMinute = static_cast<WORD>(Moment.Minute);
    time.wSecond = static_cast<WORD>(Moment.Second);
    time.wMilliseconds = static_cast<WORD>(Moment.MilliSecond);
    return time;
}

TDateTimeParts FromPicker(const SYSTEMTIME& Time) {
    return {Time.wYear, Time.wMonth, Time.wDay, Time.wHour, Time.wMinute, Time.wSecond, Time.wMilliseconds};
}

}  // namespace

TForm1::TForm1() : TWinForm(FormLayout, nullptr) {
    AssertMainThread();
    const auto press = [this](const char* Button,
                              TBenchReply (TBenchFormLogic::*Click)(const TBenchFields&)) {
        OnClick(Button, [this, Click] { ShowPress((FLogic.*Click)(Fields())); });
    };
    press("BOpenPort", &TBenchFormLogic::BOpenPortClick);
    press("BRead", &TBenchFormLogic::BReadClick);
    press("BWrite", &TBenchFormLogic::BWriteClick);
    press("BCancel", &TBenchFormLogic::BCancelClick);
    press("BClossPort", &TBenchFormLogic::BClossPortClick);

    const TBenchReply created = FLogic.FormCreate(Now());
    SetCaption(FLogic.Caption());
    ShowPress(created);
}

TBenchFields TForm1::Fields() const {
    return {Text("Edit1"),
            Text("Edit2"),
            Text("Edit3"),
            Text("Edit4"),
            FromPicker(Moment("DateTimePicker1")),
            FromPicker(Moment("DateTimePicker3")),
            FromPicker(Moment("DateTimePicker2")),
            FromPicker(Moment("DateTimePicker4"))};
}

void TForm1::ShowPress(const TBenchReply& Reply) {
    const TBenchFields& fields = Reply.Fields;
    SetText("Edit1", fields.Edit1);
    SetText("Edit2", fields.Edit2);
    SetText("Edit3", fields.Edit3);
    SetText("Edit4", fields.Edit4);
    SetMoment("DateTimePicker1", ToPicker(fields.DateTimePicker1));
    SetMoment("DateTimePicker3", ToPicker(fields.DateTimePicker3));
    SetMoment("DateTimePicker2", ToPicker(fields.DateTimePicker2));
    SetMoment("DateTimePicker4", ToPicker(fields.DateTimePicker4));
    if (!Reply.Outcome.empty()) {
        SetStatusLineText(Control("OutcomeLabel"), Reply.Outcome);
        ShowStatusLineAsProblem(Control("OutcomeLabel"), Reply.Failed);
    }
    ShowBoxes(Handle(), Reply.Boxes);
}
