#pragma once
// The door-lock request documents that keybridge-client sends, and the reading of an answer. Pure code
// over text, no socket.

#include <optional>
#include <string>
#include <string_view>

// The data of a card-issue request; dates "yyyy-mm-dd", times "hh:mm[:ss]", as the server parses them.
struct TIssueCardRequest {
    std::string RegisterId;
    std::string Building;
    std::string Floor;
    std::string Room;
    std::string GuestName;
    std::string CheckInDate;
    std::string CheckInTime;
    std::string CheckOutDate;
    std::string CheckOutTime;
    bool IsCopy = false;
    std::optional<bool> Keep;  // sent as the twelfth child only when set
};

// A DoorRequest of type "IssueCard" whose children carry the data by position (the server reads
// positions, not names); values are escaped as XML needs.
std::string IssueCardDocument(const TIssueCardRequest& Request);
// A DoorRequest that carries nothing but its type ("ReadCard", "EraseCard").
std::string TypeOnlyDocument(std::string_view Type);

// The trimmed ResultCode text of a DoorResponse answer; empty when the answer is not such a document.
std::string AnswerResultCode(std::string_view Answer);
