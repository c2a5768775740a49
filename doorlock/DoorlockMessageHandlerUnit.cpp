#include "doorlock/DoorlockMessageHandlerUnit.h"

#include <pugixml.hpp>

#include <exception>
#include <stdexcept>
#include <string_view>

#include "doorlock/CardIssueUnit.h"
#include "host/BaseDoorlockUnit.h"
#include "host/Globals.h"
#include "host/MessageFramer.h"
#include "host/StrUtils.h"
#include "host/SysOptionUnit.h"

namespace {

void AppendEscaped(std::string& Out, std::string_view Text) {
    for (char c : Text) {
        switch (c) {
            case '&':
                Out += "&amp;";
                break;
            case '<':
                Out += "&lt;";
                break;
            case '>':
                Out += "&gt;";
                break;
            default:
                Out += c;
        }
    }
}

// The child at Position in document order, or an empty node when there are fewer children.
pugi::xml_node ChildAt(const pugi::xml_node& Root, int Position) {
    int index = 0;
    for (pugi::xml_node child : Root.children()) {
        if (index++ == Position) return child;
    }
    return {};
}

std::string ChildText(const pugi::xml_node& Root, int Position) {
    pugi::xml_node child = ChildAt(Root, Position);
    if (!child)
        throw std::runtime_error("The card-issue request has no element at position " +
                                 std::to_string(Position));
    return child.text().get();
}

// Date and time texts of two positions, joined by one blank.
TDateTime ChildDateTime(const pugi::xml_node& Root, int DatePosition) {
    return StrToDateTime(ChildText(Root, DatePosition) + " " + ChildText(Root, DatePosition + 1));
}

}  // namespace

std::string ResponseToXml(const TResponse& Response) {
    std::string xml = "<DoorResponse><RequestID>";
    AppendEscaped(xml, Response.RequestID);
    xml += "</RequestID><ResultCode>";
    AppendEscaped(xml, Response.ResultCode);
    xml += "</ResultCode><ResultMessage>";
    AppendEscaped(xml, Response.ResultMessage);
    xml += "</ResultMessage><CardNo>";
    xml += std::to_string(Response.CardNo);
    xml += "</CardNo></DoorResponse>";
    return xml;
}

bool BooleanText(const std::string& Text) {
    if (SameText(Text, "True")) return true;
    std::string_view digits = Text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    bool nonZero = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

void TDoorlockMessageHandler::HandleMessage(TConnection& Connection, const std::string& Text) {
    WriteLog("收到消息: \r\n" + Text);

    pugi::xml_document document;
    TResponse response;
    const pugi::xml_parse_result parsed =
        document.load_buffer(Text.data(), Text.size(), pugi::parse_default, pugi::encoding_utf8);
    const pugi::xml_node root = document.document_element();
    if (!parsed || !root)
        throw std::runtime_error(std::string("The request is not an XML document: ") + parsed.description());
    const std::string type = Trim(root.attribute("type").value());

    WriteLog("执行操作->");
    if (type == "IssueCard") {
        std::int64_t cardNo = 0;
        const bool issued = IssueCard(root, cardNo);
        response.ResultCode = issued ? "200" : "500";
        response.ResultMessage = issued ? "发卡成功" : "发卡失败";
        response.CardNo = cardNo;
        WriteLog("房间(" + ChildText(root, 4) + (issued ? ")发卡成功" : ")发卡失败"));
        SendResponse(Connection, response);
    } else if (type == "ReadCard") {
        std::int64_t cardNo = 0;
        const bool read = ReadCard(cardNo);
        response.ResultCode = read ? "200" : "500";
        response.ResultMessage = read ? "读卡成功" : "读卡失败";
        response.CardNo = read ? cardNo : 0;
        WriteLog(read ? "读卡成功，卡号为：" + std::to_string(cardNo) : std::string("读卡失败"));
        SendResponse(Connection, response);
    } else if (type == "EraseCard") {
        const bool erased = EraseCard();
        response.ResultCode = erased ? "200" : "500";
        response.ResultMessage = erased ? "注销卡成功 " : "注销卡失败 ";
        WriteLog(erased ? "注销卡成功" : "注销卡失败");
        SendResponse(Connection, response);
    }
    WriteLog("返回数据:" + ResponseToXml(response));
    WriteLog("完成一次操作");
}

bool TDoorlockMessageHandler::IssueCard(const pugi::xml_node& Root, std::int64_t& CardNo) {
    TCardIssue card;
    card.RegisterId = ChildText(Root, 1);
    card.Building = ChildText(Root, 2);
    card.Floor = ChildText(Root, 3);
    card.Room = ChildText(Root, 4);
    card.GuestName = ChildText(Root, 5);
    card.CheckIn = IncMinute(ChildDateTime(Root, 6), -SysOption->DelayMinutes);
    card.CheckOut = IncMinute(ChildDateTime(Root, 8), SysOption->DelayMinutes2);
    card.IsCopy = BooleanText(ChildText(Root, 10));
    if (pugi::xml_node keep = ChildAt(Root, 11)) KeepConnection = BooleanText(keep.text().get());
    return IssueGuestCard(card, CardNo);
}

bool TDoorlockMessageHandler::ReadCard(std::int64_t& CardNo) {
    TBaseDoorlock* device = Doorlock;
    if (device == nullptr) return false;
    auto lock = device->Lock();
    return device->ReadCard(CardNo);
}

bool TDoorlockMessageHandler::EraseCard() {
    TBaseDoorlock* device = Doorlock;
    if (device == nullptr) return false;
    auto lock = device->Lock();
    return device->EraseCard();
}

void TDoorlockMessageHandler::SendResponse(TConnection& Connection, const TResponse& Response) {
    try {
        Connection.Write(FrameMessage(ResponseToXml(Response)));
    } catch (const std::exception& e) {  // the PMS is gone; the request itself is done
        WriteLog(e.what());
    }
}
