#pragma once
// The police guest-registration protocol: whatever the PMS sends, it gets the current guest record of
// the identity-document reader as one PoliceResponse document. A handler serves one request on its
// connection's thread and keeps nothing afterwards.

#include <optional>
#include <string>

#include "host/BasePoliceUnit.h"
#include "host/MessageHandler.h"

namespace PoliceMessageHandlerUnit {

// The Guest element of a record: IdCardTypeID always 11, SalutationID GenderID + 1. For the wire, '&',
// '<' and '>' in its texts are written as entities; a box that shows it to a person shows them as they
// are. Throws EConvertError when GenderID is not a decimal integer.
std::string GuestToXml(const TGuest& Guest, bool EscapeTexts = true);

// PoliceDevice's current record; nothing when the slot is empty or the device has no record.
std::optional<TGuest> ReadCurrentGuest();

}  // namespace PoliceMessageHandlerUnit

class TPoliceMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;

    // Logs the request and answers it with the current record. Throws (before any answer) for a record
    // whose GenderID is not an integer and for an error of the device.
    void HandleMessage(TConnection& Connection, const std::string& Text) override;

    // Builds the document (empty without a record), logs it and writes it with its NUL in one write; a
    // failed write is dropped silently.
    void SendResponse(TConnection& Connection, const TGuest* Guest);
};
