#include "police/PoliceMessageHandlerUnit.h"

#include <cstdint>

#include "host/Globals.h"
#include "host/ProtocolXml.h"
#include "host/StrUtils.h"

namespace PoliceMessageHandlerUnit {

std::string GuestToXml(const TGuest& Guest) {
    // Widened, so the largest GenderID still gets its successor.
    const std::string salutation = std::to_string(std::int64_t{StrToInt(Guest.GenderID)} + 1);
    std::string xml = "<Guest>";
    AppendElement(xml, "RoomNo", Guest.RoomNo);
    AppendElement(xml, "EnterTime", Guest.EnterTime);
    AppendElement(xml, "IdCardTypeID", "11");
    AppendElement(xml, "IdCardNo", Guest.IdCardNo);
    AppendElement(xml, "Name", Guest.Name);
    AppendElement(xml, "Nationality", Guest.Nationality);
    AppendElement(xml, "GenderID", Guest.GenderID);
    AppendElement(xml, "SalutationID", salutation);
    AppendElement(xml, "CountryCode", Guest.CountryCode);
    AppendElement(xml, "ProvinceCode", Guest.ProvinceCode);
    AppendElement(xml, "Address", Guest.Address);
    AppendElement(xml, "Birthday", Guest.Birthday);
    return xml + "</Guest>";
}

std::optional<TGuest> ReadCurrentGuest() {
    TBasePolice* device = PoliceDevice;
    if (device == nullptr) return std::nullopt;
    return device->ReadGuest();
}

}  // namespace PoliceMessageHandlerUnit

using namespace PoliceMessageHandlerUnit;

void TPoliceMessageHandler::HandleMessage(TConnection& Connection, const std::string& Text) {
    LogRequest(Text);
    const std::optional<TGuest> guest = ReadCurrentGuest();
    SendResponse(Connection, guest ? &*guest : nullptr);
}

void TPoliceMessageHandler::SendResponse(TConnection& Connection, const TGuest* Guest) {
    const std::string document =
        "<PoliceResponse>" + (Guest != nullptr ? GuestToXml(*Guest) : std::string()) + "</PoliceResponse>";
    WriteLog("返回结果: \r\n" + document);
    SendDocument(Connection, document, false);
}
