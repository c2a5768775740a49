#include "doorlock/DoorlockMessageHandlerUnit.h"

#include <pugixml.hpp>

#include <string_view>

#include "base/StrUtils.h"
#include "doorlock/CardIssue.h"
#include "host/BaseDoorlockUnit.h"
#include "host/DeviceGate.h"
#include "host/ProcessState.h"
#include "host/StatusReport.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"
#include "wire/ProtocolXml.h"

using namespace DoorlockMessageHandlerUnit;

namespace {

// The date and the time text of two positions, each full and exact (blanks around them aside).
TDateTime ChildDateTime(const pugi::xml_node& Root, int DatePosition) {
    // The time is taken from the position right after the date: 6 reads 6 and 7, 8 reads 8 and 9.
    return StrToDateTimeExact(Trim(ChildText(Root, DatePosition)), Trim(ChildText(Root, DatePosition + 1)));
}

}  // namespace

namespace DoorlockMessageHandlerUnit {

std::string ResponseToXml(const TResponse& Response) {
    std::string xml = BeginDoorResponse(Response.RequestID, Response.ResultCode, Response.ResultMessage);
    AppendElement(xml, "CardNo", std::to_string(Response.CardNo));
    return xml + "</DoorResponse>";
}

}  // namespace DoorlockMessageHandlerUnit

// Scans digits without converting them, so a long number cannot overflow. One optional sign is
// skipped: "-0" and "+" give false, "+007" gives true, and "12a" gives false although a nonzero
// digit came first.
bool BooleanText(const std::string& Text) {
    if (SameText(Text, "True")) return true;
    std::string_view digits = Text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    bool nonZero = false;
    for (char c : digits) {
        if (!IsDigit(c)) return false;
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

void TDoorlockMessageHandler::HandleMessage(TConnection& Connection, const std::string& Text) {
    LogRequest(Text);

    pugi::xml_document document;
    TResponse response;
    const pugi::xml_node root = ParseRequest(document, Text);
    const std::string type = RequestType(root);

    WriteLog("执行操作->");
    if (type == "IssueCard") {
        std::int64_t cardNo = 0;
        const bool issued = IssueCard(root, cardNo);
        response.ResultCode = issued ? "200" : "500";
        response.ResultMessage = issued ? "发卡成功" : "发卡失败";
        response.CardNo = cardNo;
        WriteLog("房间(" + ChildText(root, 4) + (issued ? ")发卡成功" : ")发卡失败"));
        NoteLastOperation("房间(" + ChildText(root, 4) +
                              (issued ? ")发卡成功，卡号 " + std::to_string(cardNo) : ")发卡失败"),
                          issued);
        SendResponse(Connection, response);
    } else if (type == "ReadCard") {
        std::int64_t cardNo = 0;
        const bool read = ReadCard(cardNo);
        response.ResultCode = read ? "200" : "500";
        response.ResultMessage = read ? "读卡成功" : "读卡失败";
        response.CardNo = read ? cardNo : 0;
        WriteLog(read ? "读卡成功，卡号为：" + std::to_string(cardNo) : std::string("读卡失败"));
        NoteLastOperation(read ? "读卡成功，卡号 " + std::to_string(cardNo) : std::string("读卡失败"), read);
        SendResponse(Connection, response);
    } else if (type == "EraseCard") {
        const bool erased = EraseCard();
        response.ResultCode = erased ? "200" : "500";
        response.ResultMessage = erased ? "注销卡成功 " : "注销卡失败 ";
        WriteLog(erased ? "注销卡成功" : "注销卡失败");
        NoteLastOperation(erased ? "注销卡成功" : "注销卡失败", erased);
        SendResponse(Connection, response);
    }
    LogResponse(ResponseToXml(response));
}

bool TDoorlockMessageHandler::IssueCard(const pugi::xml_node& Root, std::int64_t& CardNo) {
    TCardIssue card;
    card.RegisterId = ChildText(Root, 1);
    card.Building = ChildText(Root, 2);
    card.Floor = ChildText(Root, 3);
    card.Room = ChildText(Root, 4);
    card.GuestName = ChildText(Root, 5);
    // Widens the stay at both ends: with DelayMinutes 10 and DelayMinutes2 30, 14:00 to 12:00
    // becomes 13:50 to 12:30.
    card.CheckIn = IncMinute(ChildDateTime(Root, 6), -SysOption->DelayMinutes);
    card.CheckOut = IncMinute(ChildDateTime(Root, 8), SysOption->DelayMinutes2);
    card.IsCopy = BooleanText(ChildText(Root, 10));
    // Set before the write, so the choice holds even when the write fails.
    if (pugi::xml_node keep = ChildAt(Root, 11)) KeepConnection = BooleanText(keep.text().get());
    try {
        return IssueGuestCard(card, CardNo);
    } catch (const EDeviceUnavailable&) {  // logged where it happened; answered as a failed write
        return false;
    } catch (const ECardRefused&) {  // the same
        return false;
    }
}

bool TDoorlockMessageHandler::ReadCard(std::int64_t& CardNo) {
    // Read once, so the null test and the call use the same pointer.
    TBaseDoorlock* device = Doorlock;
    try {
        return device != nullptr && device->ReadCard(CardNo);
    } catch (const EDeviceUnavailable&) {
        return false;
    }
}

bool TDoorlockMessageHandler::EraseCard() {
    TBaseDoorlock* device = Doorlock;
    try {
        return device != nullptr && device->EraseCard();
    } catch (const EDeviceUnavailable&) {
        return false;
    }
}

void TDoorlockMessageHandler::SendResponse(TConnection& Connection, const TResponse& Response) {
    SendDocument(Connection, ResponseToXml(Response), true);
}
