#pragma once
// The hand-tag request protocol: "IssueHand", "ReadHand" and "EraseHand" documents from the PMS, each
// answered with one DoorResponse document that carries the tag number. A handler serves one request on
// its connection's thread and keeps nothing afterwards.

#include <string>

#include "host/MessageHandler.h"

namespace pugi {
class xml_node;
}

namespace HandMessageHandlerUnit {

struct TResponse {
    std::string RequestID;   // never assigned: the PMS always gets it empty
    std::string ResultCode;  // "200" or "500"
    std::string ResultMessage;
    std::string HandNo;
};

// The DoorResponse document of a response; '&', '<' and '>' in its texts are written as entities.
std::string ResponseToXml(const TResponse& Response);

}  // namespace HandMessageHandlerUnit

class THandMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;

    // Logs every step, answers the three request types and sends nothing for any other. Throws (before
    // any answer) for a text that is not a document and for an error of the device.
    void HandleMessage(TConnection& Connection, const std::string& Text) override;

    // Each clears HandNo, then drives HandDevice under its lock; false without a call while the slot is
    // empty. IssueHand does not read Root.
    bool IssueHand(const pugi::xml_node& Root, std::string& HandNo);
    bool ReadHand(std::string& HandNo);
    bool EraseHand(std::string& HandNo);

    // Writes the document and its NUL in one write; a failed write is logged, not raised.
    void SendResponse(TConnection& Connection, const HandMessageHandlerUnit::TResponse& Response);
};
