/*
 * Answers a request with the reader's current guest record. HandleMessage logs the text without
 * parsing it, fetches the record through ReadCurrentGuest and leaves it to SendResponse to wrap,
 * log and send it. The document is complete before anything is written to the connection, so a
 * GenderID that cannot be converted leads to no answer, not to half of one.
 */
#include "police/PoliceMessageHandlerUnit.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "base/StrUtils.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/WriteLog.h"
#include "wire/ProtocolXml.h"

namespace PoliceMessageHandlerUnit {

// The salutation is computed first, so a bad GenderID throws before any element is built. A
// GenderID of "1" gives a SalutationID of "2".
std::string GuestToXml(const TGuest& Guest, bool EscapeTexts) {
    // Widened, so the largest GenderID still gets its successor.
    const std::string salutation = std::to_string(std::int64_t{StrToInt(Guest.GenderID)} + 1);
    std::string xml = "<Guest>";
    const auto element = [&](std::string_view Name, std::string_view Text) {
        if (EscapeTexts)
            AppendElement(xml, Name, Text);
        else
            xml.append("<").append(Name).append(">").append(Text).append("</").append(Name).append(">");
    };
    element("RoomNo", Guest.RoomNo);
    element("EnterTime", Guest.EnterTime);
    element("IdCardTypeID", "11");
    element("IdCardNo", Guest.IdCardNo);
    element("Name", Guest.Name);
    element("Nationality", Guest.Nationality);
    element("GenderID", Guest.GenderID);
    element("SalutationID", salutation);
    element("CountryCode", Guest.CountryCode);
    element("ProvinceCode", Guest.ProvinceCode);
    element("Address", Guest.Address);
    element("Birthday", Guest.Birthday);
    return xml + "</Guest>";
}

std::optional<TGuest> ReadCurrentGuest() {
    TBasePolice* device = PoliceDevice;
    // The caller cannot tell an empty slot from a reader without a record: both give nullopt and
    // end as an empty PoliceResponse.
    if (device == nullptr) return std::nullopt;
    CheckRequestMayDriveDevice();
    return device->ReadGuest();
}

}  // namespace PoliceMessageHandlerUnit

using namespace PoliceMessageHandlerUnit;

void TPoliceMessageHandler::HandleMessage(TConnection& Connection, const std::string& Text) {
    LogRequest(Text);
    // Fetched outside the try, so an error of the device keeps its own message; only a conversion
    // error from SendResponse gets the GenderID wording.
    const std::optional<TGuest> guest = ReadCurrentGuest();
    try {
        // The pointer refers to the local guest, which lives until this method returns.
        SendResponse(Connection, guest ? &*guest : nullptr);
    } catch (const EConvertError& e) {  // no answer: the listener logs this as the reason
        throw std::runtime_error("客人记录的 GenderID 无法换算 SalutationID: " + std::string(e.what()));
    }
}

void TPoliceMessageHandler::SendResponse(TConnection& Connection, const TGuest* Guest) {
    const std::string document =
        "<PoliceResponse>" + (Guest != nullptr ? GuestToXml(*Guest) : std::string()) + "</PoliceResponse>";
    // Logged before sending, so the log holds the document even when the write fails.
    WriteLog("返回结果: \r\n" + document);
    SendDocument(Connection, document, false);
}
