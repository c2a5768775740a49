/*
 * Answers the card requests of the PMS. HandleMessage parses the text and branches on the request
 * type; the card operations take their arguments from the root's children by position, not by
 * name, and call MemberDevice. The outcome is collected in a TResponse, which SendResponse turns
 * into XML and sends. Nothing is caught here, so an error of parsing or of the device leaves
 * HandleMessage as an exception.
 */
#include "member/MemberMessageHandlerUnit.h"

#include "base/StrUtils.h"
#include "host/BaseMemberUnit.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/WriteLog.h"
#include "wire/ProtocolXml.h"

using namespace MemberMessageHandlerUnit;

namespace {

// The card type of an optional child: its integer, or -1 when it is absent or not an integer.
int ChannelAt(const pugi::xml_node& Root, int Position) {
    std::int32_t channel = -1;
    const pugi::xml_node child = ChildAt(Root, Position);
    // Failure returns the literal, not the variable, so the result does not depend on what
    // TryStrToInt leaves in channel after a text such as "abc".
    if (!child || !TryStrToInt(Trim(child.text().get()), channel)) return -1;
    return channel;
}

}  // namespace

namespace MemberMessageHandlerUnit {

std::string ResponseToXml(const TResponse& Response) {
    // BeginDoorResponse opens the element that the literal in the return statement closes, so
    // further fields have to be appended between the two.
    std::string xml = BeginDoorResponse(Response.RequestID, Response.ResultCode, Response.ResultMessage);
    AppendElement(xml, "CardNo", Response.CardNo);
    AppendElement(xml, "ExpireDate", Response.ExpireDate);
    AppendElement(xml, "GuestName", Response.GuestName);
    AppendElement(xml, "Score", Response.Score);
    AppendElement(xml, "Password", Response.Password);
    return xml + "</DoorResponse>";
}

}  // namespace MemberMessageHandlerUnit

void TMemberMessageHandler::HandleMessage(TConnection& Connection, const std::string& Text) {
    LogRequest(Text);

    pugi::xml_document document;
    TResponse response;
    const pugi::xml_node root = ParseRequest(document, Text);
    const std::string type = RequestType(root);

    if (type == "WriteMemberCard") {
        // Read here as well as inside WriteMemberCard, because the answer and the log line name
        // the card after a failed write too.
        const std::string cardNo = ChildText(root, 1);
        const bool written = WriteMemberCard(root);
        response.ResultCode = written ? "200" : "500";
        response.ResultMessage = written ? "写卡成功" : "写卡失败";
        response.CardNo = cardNo;
        WriteLog((written ? "写卡成功,卡号为:" : "写卡失败,卡号为:") + cardNo);
        SendResponse(Connection, response);
    } else if (type == "ReadMemberCard") {
        // Only the integer 1 gives true; 0 and 2 both give false.
        const bool readFlag = StrToInt(ChildText(root, 1)) == 1;
        // Read into a record of its own, so that a failed read is answered with empty card fields
        // whatever the device left in the texts.
        TResponse card;
        const bool read = ReadMemberCard(readFlag, card.CardNo, card.Password, card.ExpireDate,
                                         card.GuestName, card.Score, ChannelAt(root, 2));
        // Has to come before the code and message are set: the assignment replaces the whole
        // record, those two included.
        if (read) response = card;
        response.ResultCode = read ? "200" : "500";
        response.ResultMessage = read ? "读卡成功" : "读卡失败";
        WriteLog(read ? "读卡成功，卡号为：" + card.CardNo : std::string("读卡失败"));
        SendResponse(Connection, response);
    } else if (type == "PrintMemberCard") {
        const bool printed = PrintMemberCard(root);
        response.ResultCode = printed ? "200" : "500";
        response.ResultMessage = printed ? "打印卡成功" : "打印卡失败";
        WriteLog(printed ? "打印卡成功" : "打印卡失败");
        SendResponse(Connection, response);
    }
}

bool TMemberMessageHandler::WriteMemberCard(const pugi::xml_node& Root) {
    ChildText(Root, 0);  // required, not used
    const std::string cardNo = ChildText(Root, 1), text1 = ChildText(Root, 2), text2 = ChildText(Root, 3),
                      text3 = ChildText(Root, 4);
    const int channel = ChannelAt(Root, 5);
    // Taken into a local once, so the null test and the call below use the same pointer.
    TBaseMember* device = MemberDevice;
    if (device == nullptr) return false;
    // Comes after the null test: with an empty slot the request is answered with 500 without
    // reaching this check.
    CheckRequestMayDriveDevice();
    return device->WriteMemberCard(cardNo, text1, text2, text3, channel);
}

bool TMemberMessageHandler::ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                                           std::string& ExpireDate, std::string& GuestName,
                                           std::string& Score, int Channel) {
    // Cleared ahead of the slot test, so the caller finds empty texts even when no device is
    // registered.
    for (std::string* text : {&CardNo, &Password, &ExpireDate, &GuestName, &Score}) text->clear();
    TBaseMember* device = MemberDevice;
    if (device == nullptr) return false;
    CheckRequestMayDriveDevice();
    return device->ReadMemberCard(ReadFlag, CardNo, Password, ExpireDate, GuestName, Score, Channel);
}

bool TMemberMessageHandler::PrintMemberCard(const pugi::xml_node& Root) {
    ChildText(Root, 0);  // required, not used
    const std::string cardNo = ChildText(Root, 1), printText = ChildText(Root, 2);
    TBaseMember* device = MemberDevice;
    if (device == nullptr) return false;
    CheckRequestMayDriveDevice();
    return device->PrintMemberCard(cardNo, printText);
}

void TMemberMessageHandler::SendResponse(TConnection& Connection, const TResponse& Response) {
    SendDocument(Connection, ResponseToXml(Response), false);
}
