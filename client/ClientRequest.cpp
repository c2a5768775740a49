#include "client/ClientRequest.h"

#include <pugixml.hpp>
#include <sstream>

#include "base/StrUtils.h"

namespace {

pugi::xml_node NewRequest(pugi::xml_document& Document, std::string_view Type) {
    pugi::xml_node root = Document.append_child("DoorRequest");
    root.append_attribute("type").set_value(std::string(Type).c_str());
    return root;
}

void AddChild(pugi::xml_node& Root, const char* Name, const std::string& Text) {
    Root.append_child(Name).text().set(Text.c_str());
}

// No declaration and no indentation: whitespace between the children would not change what the server
// reads, but a compact document is what a PMS sends and what the log shows.
std::string Render(const pugi::xml_document& Document) {
    std::ostringstream out;
    Document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

}  // namespace

std::string IssueCardDocument(const TIssueCardRequest& Request) {
    pugi::xml_document document;
    pugi::xml_node root = NewRequest(document, "IssueCard");
    AddChild(root, "RequestID", "");
    AddChild(root, "RegisterId", Request.RegisterId);
    AddChild(root, "Building", Request.Building);
    AddChild(root, "Floor", Request.Floor);
    AddChild(root, "Room", Request.Room);
    AddChild(root, "GuestName", Request.GuestName);
    AddChild(root, "CheckInDate", Request.CheckInDate);
    AddChild(root, "CheckInTime", Request.CheckInTime);
    AddChild(root, "CheckOutDate", Request.CheckOutDate);
    AddChild(root, "CheckOutTime", Request.CheckOutTime);
    AddChild(root, "IsCopy", Request.IsCopy ? "true" : "false");
    if (Request.Keep) AddChild(root, "KeepConnection", *Request.Keep ? "true" : "false");
    return Render(document);
}

std::string TypeOnlyDocument(std::string_view Type) {
    pugi::xml_document document;
    NewRequest(document, Type);
    return Render(document);
}

std::string AnswerResultCode(std::string_view Answer) {
    pugi::xml_document document;
    if (!document.load_buffer(Answer.data(), Answer.size(), pugi::parse_default, pugi::encoding_utf8))
        return {};
    return Trim(document.child("DoorResponse").child("ResultCode").text().get());
}
