#pragma once
// The door-lock request protocol: "IssueCard", "ReadCard" and "EraseCard" documents from the PMS, each
// answered with one DoorResponse document. A handler serves one request on its connection's thread and
// keeps nothing afterwards.

#include <cstdint>
#include <string>

#include "host/MessageHandler.h"

namespace pugi {
class xml_node;
}

namespace DoorlockMessageHandlerUnit {

struct TResponse {
    std::string RequestID;   // never assigned: the PMS always gets it empty
    std::string ResultCode;  // "200" or "500"
    std::string ResultMessage;
    std::int64_t CardNo = 0;
};

// The DoorResponse document of a response; '&', '<' and '>' in its texts are written as entities.
std::string ResponseToXml(const TResponse& Response);

}  // namespace DoorlockMessageHandlerUnit

// True for a decimal number other than zero and for "True" in any letter case; false for anything else.
bool BooleanText(const std::string& Text);

class TDoorlockMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;

    // Logs every step, answers the three request types and sends nothing for any other. Throws (before
    // any answer) for a text that is not a document, and for a card-issue request with missing children,
    // dates that do not parse, or codes the device cannot use.
    void HandleMessage(TConnection& Connection, const std::string& Text) override;

    // Reads the card's data from Root's children by position and writes the card; sets KeepConnection
    // from position 11 when present. CardNo is left as the device leaves it.
    bool IssueCard(const pugi::xml_node& Root, std::int64_t& CardNo);
    bool ReadCard(std::int64_t& CardNo);
    bool EraseCard();

    // Writes the document and its NUL in one write; a failed write is logged, not raised.
    void SendResponse(TConnection& Connection, const DoorlockMessageHandlerUnit::TResponse& Response);
};
