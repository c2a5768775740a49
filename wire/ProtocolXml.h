#pragma once
// The XML side of the request protocols: a request read with pugixml, its operands taken by position,
// and texts escaped for the response documents, which are built by concatenation. Pure functions.

#include <pugixml.hpp>

#include <string>
#include <string_view>

// Parses Text (UTF-8) into Document and returns its root element. Texts stay byte for byte as sent: line
// ends are not normalised and an element holding only blanks keeps them. Throws std::runtime_error when
// Text is not one document: no root element, a second one, or text outside it (only blanks, comments,
// processing instructions, a document type and a leading XML declaration may stand there).
pugi::xml_node ParseRequest(pugi::xml_document& Document, const std::string& Text);

// The root's attribute type, trimmed; empty when it is missing.
std::string RequestType(const pugi::xml_node& Root);

// The child at Position in document order, or an empty node when there are fewer children.
pugi::xml_node ChildAt(const pugi::xml_node& Root, int Position);
// The text of the child at Position. Throws std::runtime_error when there is no such child.
std::string ChildText(const pugi::xml_node& Root, int Position);

// Appends the element <Name>Text</Name>, with '&', '<' and '>' of Text written as entities so that a
// device's text cannot break the document; every other byte is kept.
void AppendElement(std::string& Out, std::string_view Name, std::string_view Text);
// The start of a DoorResponse document, up to and including the three elements every kind's response
// leads with; the caller appends its own elements and "</DoorResponse>".
std::string BeginDoorResponse(std::string_view RequestID, std::string_view ResultCode,
                              std::string_view ResultMessage);
