#pragma once
// The member-card request protocol: "WriteMemberCard", "ReadMemberCard" and "PrintMemberCard"
// documents from the PMS, each answered with one DoorResponse document that carries the card's fields.
// A handler serves one request on its connection's thread and keeps nothing afterwards.

#include <string>

#include "host/MessageHandler.h"

namespace pugi {
class xml_node;
}

namespace MemberMessageHandlerUnit {

struct TResponse {
    std::string RequestID;   // never assigned: the PMS always gets it empty
    std::string ResultCode;  // "200" or "500"
    std::string ResultMessage;
    std::string CardNo;
    std::string Password;
    std::string ExpireDate;
    std::string GuestName;
    std::string Score;
};

// The DoorResponse document of a response, Password last; '&', '<' and '>' in its texts are written as
// entities.
std::string ResponseToXml(const TResponse& Response);

}  // namespace MemberMessageHandlerUnit

class TMemberMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;

    // Logs the request and the outcome, answers the three request types and sends nothing for any
    // other. Throws (before any answer) for a text that is not a document, for a request that lacks a
    // required child or whose read flag is not an integer, and for an error of the device.
    void HandleMessage(TConnection& Connection, const std::string& Text) override;

    // The card operations drive MemberDevice under its lock; false without a call while the slot is
    // empty. Those that read Root throw first when a required child is missing.

    // Writes the card number and three texts of positions 1 to 4 (position 0 must be there) with the
    // channel of position 5 (-1 when absent or not an integer).
    bool WriteMemberCard(const pugi::xml_node& Root);
    // Clears the five out texts, then reads the card.
    bool ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                        std::string& GuestName, std::string& Score, int Channel);
    // Prints the text of position 2 on the card of position 1 (position 0 must be there).
    bool PrintMemberCard(const pugi::xml_node& Root);

    // Writes the document and its NUL in one write; a failed write is dropped silently.
    void SendResponse(TConnection& Connection, const MemberMessageHandlerUnit::TResponse& Response);
};
