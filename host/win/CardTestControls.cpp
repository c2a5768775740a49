#include "host/win/CardTestControls.h"

void ShowCardTestFields(TWinForm& Form, const TCardTestFields& Fields) {
    Form.SetText("RoomBuildingCodeTxt", Fields.Building);
    Form.SetText("RoomFloorCodeTxt", Fields.Floor);
    Form.SetText("RoomNoTxt", Fields.Room);
    Form.SetText("CheckInDateTimeTxt", Fields.CheckIn);
    Form.SetText("CheckOutDateTimeTxt", Fields.CheckOut);
    Form.SetChecked("IsCopyCheckBox", Fields.IsCopy);
}

TCardTestFields CardTestFields(const TWinForm& Form) {
    TCardTestFields fields;
    fields.Building = Form.Text("RoomBuildingCodeTxt");
    fields.Floor = Form.Text("RoomFloorCodeTxt");
    fields.Room = Form.Text("RoomNoTxt");
    fields.CheckIn = Form.Text("CheckInDateTimeTxt");
    fields.CheckOut = Form.Text("CheckOutDateTimeTxt");
    fields.IsCopy = Form.Checked("IsCopyCheckBox");
    return fields;
}
