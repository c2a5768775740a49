#include "wire/ProtocolXml.h"

#include <stdexcept>

#include "base/StrUtils.h"

namespace {

// As a fragment, so that text beside the root stays in the tree where it can be refused.
constexpr unsigned RequestParseOptions = (pugi::parse_default & ~pugi::parse_eol) |
                                         pugi::parse_ws_pcdata_single | pugi::parse_fragment |
                                         pugi::parse_declaration;

[[noreturn]] void NotADocument(const std::string& Why) {
    throw std::runtime_error("请求不是 XML 文档: " + Why);
}

bool StartsWithDeclaration(std::string_view Text) {
    if (Text.starts_with("\xEF\xBB\xBF")) Text.remove_prefix(3);
    return Text.starts_with("<?xml");
}

}  // namespace

pugi::xml_node ParseRequest(pugi::xml_document& Document, const std::string& Text) {
    const pugi::xml_parse_result parsed =
        Document.load_buffer(Text.data(), Text.size(), RequestParseOptions, pugi::encoding_utf8);
    if (!parsed) NotADocument(parsed.description());
    pugi::xml_node root;
    for (const pugi::xml_node node : Document.children()) {
        switch (node.type()) {
            case pugi::node_element:
                if (root) NotADocument("不止一个根元素");
                root = node;
                break;
            case pugi::node_declaration:
                if (node != Document.first_child() || !StartsWithDeclaration(Text))
                    NotADocument("XML 声明不在开头");
                break;
            default:  // text or CDATA beside the root
                NotADocument("根元素之外有文字");
        }
    }
    if (!root) NotADocument("没有根元素");
    return root;
}

std::string RequestType(const pugi::xml_node& Root) {
    return Trim(Root.attribute("type").value());
}

pugi::xml_node ChildAt(const pugi::xml_node& Root, int Position) {
    int index = 0;
    for (pugi::xml_node child : Root.children()) {
        if (index++ == Position) return child;
    }
    return {};
}

std::string ChildText(const pugi::xml_node& Root, int Position) {
    const pugi::xml_node child = ChildAt(Root, Position);
    if (!child)
        throw std::runtime_error(RequestType(Root) + " 请求中没有位置 " + std::to_string(Position) +
                                 " 上的元素");
    return child.text().get();
}

void AppendElement(std::string& Out, std::string_view Name, std::string_view Text) {
    Out.append("<").append(Name).append(">");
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
