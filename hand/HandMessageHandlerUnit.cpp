#include "hand/HandMessageHandlerUnit.h"

#include "host/BaseHandUnit.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/WriteLog.h"
#include "wire/ProtocolXml.h"

using namespace HandMessageHandlerUnit;

namespace {

// Runs one tag operation of the registered device.
template <class TOperation>
bool DriveHand(std::string& HandNo, TOperation Operation) {
    HandNo.clear();
    TBaseHand* device = HandDevice;
    if (device == nullptr) return false;
    CheckRequestMayDriveDevice();
    return (device->*Operation)(HandNo);
}

}  // namespace

namespace HandMessageHandlerUnit {

std::string ResponseToXml(const TResponse& Response) {
    std::string xml = BeginDoorResponse(Response.RequestID, Response.ResultCode, Response.ResultMessage);
    AppendElement(xml, "HandNo", Response.HandNo);
    return xml + "</DoorResponse>";
}

}  // namespace HandMessageHandlerUnit

void THandMessageHandler::HandleMessage(TConnection& Connection, const std::string& Text) {
    LogRequest(Text);

    pugi::xml_document document;
    TResponse response;
    const pugi::xml_node root = ParseRequest(document, Text);
    const std::string type = RequestType(root);

    WriteLog("执行操作->");
    std::string handNo;
    if (type == "IssueHand") {
        const bool issued = IssueHand(root, handNo);
        response.ResultCode = issued ? "200" : "500";
        response.ResultMessage = issued ? "写手牌卡成功" : "发手牌卡失败";
        response.HandNo = handNo;
        WriteLog(issued ? "写手牌卡成功" : "发手牌失败");
        SendResponse(Connection, response);
    } else if (type == "ReadHand") {
        const bool read = ReadHand(handNo);
        response.ResultCode = read ? "200" : "500";
        response.ResultMessage = read ? "读手牌卡成功" : "读手牌卡失败";
        if (read) response.HandNo = handNo;
        WriteLog(read ? "读手牌成功，卡号为：" + handNo : std::string("读手牌失败"));
        SendResponse(Connection, response);
    } else if (type == "EraseHand") {
        const bool erased = EraseHand(handNo);
        response.ResultCode = erased ? "200" : "500";
        response.ResultMessage = erased ? "注销手牌成功 " : "注销手牌失败 ";
        response.HandNo = handNo;
        WriteLog(erased ? "注销手牌成功" : "注销手牌失败");
        SendResponse(Connection, response);
    }
    LogResponse(ResponseToXml(response));
}

bool THandMessageHandler::IssueHand(const pugi::xml_node& Root, std::string& HandNo) {
    (void)Root;
    return DriveHand(HandNo, &TBaseHand::IssueHand);
}

bool THandMessageHandler::ReadHand(std::string& HandNo) {
    return DriveHand(HandNo, &TBaseHand::ReadHand);
}

bool THandMessageHandler::EraseHand(std::string& HandNo) {
    return DriveHand(HandNo, &TBaseHand::EraseHand);
}

void THandMessageHandler::SendResponse(TConnection& Connection, const TResponse& Response) {
    SendDocument(Connection, ResponseToXml(Response), true);
}
