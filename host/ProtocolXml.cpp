/*
 * Reads requests by the position of their elements and builds responses by appending text.
 * ParseRequest fills the caller's document and returns its root, from which the other readers
 * start; nodes are only handles into that document, so it must outlive them. BeginDoorResponse
 * leaves its outer element open, and the caller appends further elements and the closing tag.
 */
#include "host/ProtocolXml.h"

#include <stdexcept>

#include "host/StrUtils.h"

pugi::xml_node ParseRequest(pugi::xml_document& Document, const std::string& Text) {
    const pugi::xml_parse_result parsed =
        Document.load_buffer(Text.data(), Text.size(), pugi::parse_default, pugi::encoding_utf8);
    const pugi::xml_node root = Document.document_element();
    // After a parse error pugixml keeps the part of the tree it has built, so having a root does
    // not prove that the text was well formed.
    if (!parsed || !root)
        throw std::runtime_error(std::string("The request is not an XML document: ") + parsed.description());
    return root;
}

std::string RequestType(const pugi::xml_node& Root) {
    return Trim(Root.attribute("type").value());
}

pugi::xml_node ChildAt(const pugi::xml_node& Root, int Position) {
    int index = 0;
    for (pugi::xml_node child : Root.children()) {
        // Counts child nodes from 0. Under parse_default, comments and whitespace between elements
        // make no nodes, so indented and compact requests count alike, but stray text between
        // elements takes up a position.
        if (index++ == Position) return child;
    }
    return {};
}

std::string ChildText(const pugi::xml_node& Root, int Position) {
    const pugi::xml_node child = ChildAt(Root, Position);
    if (!child)
        throw std::runtime_error("The " + RequestType(Root) + " request has no element at position " +
                                 std::to_string(Position));
    // An element that is present but empty gives an empty string; only a missing one throws.
    return child.text().get();
}

void AppendElement(std::string& Out, std::string_view Name, std::string_view Text) {
    Out.append("<").append(Name).append(">");
    // A single pass keeps the ampersands it writes from being escaped again. Name is written
    // unescaped, so it must already be a valid element name.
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
    Out.append("</").append(Name).append(">");
}

std::string BeginDoorResponse(std::string_view RequestID, std::string_view ResultCode,
                              std::string_view ResultMessage) {
    std::string xml = "<DoorResponse>";
    AppendElement(xml, "RequestID", RequestID);
    AppendElement(xml, "ResultCode", ResultCode);
    AppendElement(xml, "ResultMessage", ResultMessage);
    return xml;
}
