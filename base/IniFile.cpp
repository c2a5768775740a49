#include "base/IniFile.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/ErrorText.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "base/StrUtils.h"
#include "base/TextCodec.h"

namespace {

constexpr std::size_t MaxValueChars = 2047;

// One line of the file as raw bytes, with its line end kept apart so rewrites keep it.
struct TLine {
    std::string Text;
    std::string End;
};

// The whole file as read: its lines, whether it is UTF-8 (it began with a byte-order mark, which Lines do
// not hold), and why it could not be used, if it could not. A missing file has no lines and no problem.
struct TContent {
    std::vector<TLine> Lines;
    bool Utf8 = false;
    std::string Problem;
};

const std::string Utf8Bom = "\xEF\xBB\xBF";

// Lines end at CR LF, LF or a lone CR.
std::vector<TLine> SplitLines(const std::string& Data) {
    std::vector<TLine> lines;
    std::size_t start = 0;
    while (start < Data.size()) {
        const std::size_t end = Data.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back({Data.substr(start), ""});
            break;
        }
        const std::size_t endLength = Data.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({Data.substr(start, end - start), Data.substr(end, endLength)});
        start = end + endLength;
    }
    return lines;
}

// Why Data cannot be settings text, or empty. Control bytes other than TAB, CR and LF mean it is not text.
std::string TextProblem(const std::string& Data, bool Utf8) {
    if (Data.rfind("\xFF\xFE", 0) == 0 || Data.rfind("\xFE\xFF", 0) == 0)
        return "它是 UTF-16 文本，请另存为 GBK 或 UTF-8";
    for (std::size_t i = 0; i < Data.size(); ++i) {
        const auto b = static_cast<unsigned char>(Data[i]);
        if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", b);
            return "它不是文本文件（第 " + std::to_string(i + 1 + (Utf8 ? Utf8Bom.size() : 0)) +
                   " 个字节是控制字符 " + code + "）";
        }
    }
    if (Utf8 && !Data.empty() && Utf8OrEmpty(Data).empty())
        return "它以 UTF-8 字节顺序标记开头，内容却不是有效的 UTF-8";
    return "";
}

TContent ReadContent(const std::filesystem::path& FileName) {
    TContent content;
    auto fail = [&](const std::string& Reason) {
        content.Problem = "设置文件 " + PathToUtf8(FileName) + " 无法读取: " + Reason;
        return content;
    };
    Os::TFileContents file = Os::ReadWholeFile(FileName);
    switch (file.Outcome) {
        case Os::TFileContents::Missing:
            return content;  // no file: the defaults
        case Os::TFileContents::Folder:
            return fail("它是一个文件夹");
        case Os::TFileContents::NotRegular:
            return fail("它不是普通文件");
        case Os::TFileContents::Failed:
            return fail(ErrorText(file.Error));
        case Os::TFileContents::Read:
            break;
    }
    std::string data = std::move(file.Bytes);
    std::string problem;
    content.Utf8 = data.rfind(Utf8Bom, 0) == 0;
    if (content.Utf8) data.erase(0, Utf8Bom.size());
    if (problem = TextProblem(data, content.Utf8); !problem.empty()) return fail(problem);
    content.Lines = SplitLines(data);
    return content;
}

// The section name of a "[name]" line, or false.
bool SectionOf(const std::string& Line, std::string& Name) {
    std::string t = Trim(Line);
    if (t.size() < 2 || t.front() != '[') return false;
    std::size_t close = t.find(']');
    if (close == std::string::npos) return false;
    Name = Trim(std::string_view(t).substr(1, close - 1));
    return true;
}

// Splits a "key=value" line; comment lines and lines without '=' are not keys.
bool KeyOf(const std::string& Line, std::string& Key, std::string& Value) {
    std::string t = Trim(Line);
    if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return false;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    Key = Trim(std::string_view(t).substr(0, eq));
    Value = Trim(std::string_view(t).substr(eq + 1));
    return true;
}

// Index range [first, last) of the lines that belong to the section (after its header), or false.
bool FindSection(const std::vector<TLine>& Lines, const std::string& Section, std::size_t& First,
                 std::size_t& Last) {
    std::string name;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        if (!SectionOf(Lines[i].Text, name) || !SameText(name, Section)) continue;
        First = i + 1;
        Last = First;
        while (Last < Lines.size() && !SectionOf(Lines[Last].Text, name)) ++Last;
        return true;
    }
    return false;
}

std::size_t FindKey(const std::vector<TLine>& Lines, std::size_t First, std::size_t Last,
                    const std::string& Key, std::string* Value) {
    std::string key, value;
    for (std::size_t i = First; i < Last; ++i) {
        if (KeyOf(Lines[i].Text, key, value) && SameText(key, Key)) {
            if (Value) *Value = value;
            return i;
        }
    }
    return std::string::npos;
}

std::string Unquote(const std::string& Value) {
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
        return Value.substr(1, Value.size() - 2);
    return Value;
}

std::string CutToChars(const std::string& Utf8, std::size_t MaxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < Utf8.size(); ++i) {
        if ((static_cast<unsigned char>(Utf8[i]) & 0xC0) != 0x80 && chars++ == MaxChars)
            return Utf8.substr(0, i);
    }
    return Utf8;
}

// Text of the program (UTF-8) as the file holds it.
std::string ToFile(const TContent& Content, const std::string& Text) {
    return Content.Utf8 ? Text : Utf8ToGbk(Text);
}

void WriteAtomically(const std::filesystem::path& FileName, const TContent& Content) {
    std::string data = Content.Utf8 ? Utf8Bom : "";
    for (const TLine& line : Content.Lines) data += line.Text + line.End;
    // A file keeps its mode; a new one is for its owner and group only (it may hold the password digest).
    if (Os::ReplaceWhole(
            FileName, data,
            {.Permissions = std::filesystem::perms(0640), .KeepPermissions = true, .Flush = true}))
        throw std::runtime_error("Unable to write to " + PathToUtf8(FileName));
}

}  // namespace

TIniFile::TIniFile(std::filesystem::path FileName) : FFileName(std::move(FileName)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
    const TContent content = ReadContent(FFileName);
    if (!content.Problem.empty()) FReadProblem = content.Problem;
    std::size_t first = 0, last = 0;
    std::string value;
    if (!FindSection(content.Lines, ToFile(content, Section), first, last) ||
        FindKey(content.Lines, first, last, ToFile(content, Key), &value) == std::string::npos)
        return Default;
    value = Unquote(value);
    return CutToChars(content.Utf8 ? value : GbkToUtf8(value), MaxValueChars);
}

namespace {

std::optional<std::int32_t> ParseInteger(const std::string& Text) {
    std::int32_t value = 0;
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        if (Text.size() > 10) return std::nullopt;
        char* end = nullptr;
        unsigned long v = std::strtoul(Text.c_str() + 2, &end, 16);
        const bool allHex = Text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
        if (!allHex || *end != '\0') return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    }
    if (!TryStrToInt(Text, value)) return std::nullopt;
    return value;
}

}  // namespace

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key,
                                   std::int32_t Default) const {
    return ReadInteger(Section, Key, Default, std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max());
}

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default,
                                   std::int32_t Min, std::int32_t Max) const {
    static const std::string missing(1, '\0');  // no value of a file can hold it
    const std::string text = ReadString(Section, Key, missing);
    if (text == missing) return Default;
    const std::string setting = "Option.ini [" + Section + "] " + Key + "=" + text;
    const std::optional<std::int32_t> value = ParseInteger(text);
    if (!value) {
        FWarnings.push_back(setting + " 不是整数，按默认值 " + std::to_string(Default) + " 处理");
    } else if (*value < Min || *value > Max) {
        FWarnings.push_back(setting + " 超出范围（" + std::to_string(Min) + " 至 " + std::to_string(Max) +
                            "），按默认值 " + std::to_string(Default) + " 处理");
    } else {
        return *value;
    }
    return Default;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

std::vector<std::string> TIniFile::Sections() const {
    const TContent content = ReadContent(FFileName);
    if (!content.Problem.empty()) FReadProblem = content.Problem;
    std::vector<std::string> sections;
    std::string name;
    for (const TLine& line : content.Lines)
        if (SectionOf(line.Text, name)) sections.push_back(content.Utf8 ? name : GbkToUtf8(name));
    return sections;
}

std::vector<std::string> TIniFile::Keys(const std::string& Section) const {
    const TContent content = ReadContent(FFileName);
    if (!content.Problem.empty()) FReadProblem = content.Problem;
    std::vector<std::string> keys;
    std::size_t first = 0, last = 0;
    if (!FindSection(content.Lines, ToFile(content, Section), first, last)) return keys;
    std::string key, value;
    for (std::size_t i = first; i < last; ++i)
        if (KeyOf(content.Lines[i].Text, key, value)) keys.push_back(content.Utf8 ? key : GbkToUtf8(key));
    return keys;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
    TContent content = ReadContent(FFileName);
    // Rewriting what could not be read would lose it.
    if (!content.Problem.empty()) throw std::runtime_error(WriteRefusal(content.Problem));
    std::vector<TLine>& lines = content.Lines;
    const std::string section = ToFile(content, Section), key = ToFile(content, Key);
    const std::string lineEnd = !lines.empty() && !lines.front().End.empty() ? lines.front().End : "\r\n";
    const TLine entry{key + "=" + ToFile(content, Value), lineEnd};
    std::size_t first = 0, last = 0;
    if (!FindSection(lines, section, first, last)) {
        if (!lines.empty() && lines.back().End.empty()) lines.back().End = lineEnd;
        lines.push_back({"[" + section + "]", lineEnd});
        lines.push_back(entry);
    } else if (std::size_t at = FindKey(lines, first, last, key, nullptr); at != std::string::npos) {
        lines[at].Text = entry.Text;
    } else {
        // After the section's last non-blank line, so blank separators stay between sections.
        std::size_t insertAt = last;
        while (insertAt > first && Trim(lines[insertAt - 1].Text).empty()) --insertAt;
        if (insertAt > 0 && lines[insertAt - 1].End.empty()) lines[insertAt - 1].End = lineEnd;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    }
    WriteAtomically(FFileName, content);
}

std::string TIniFile::WriteRefusal(const std::string& ReadProblem) {
    return ReadProblem + "；为免丢失其中的设置，不写入该文件";
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value) {
    WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
    WriteString(Section, Key, Value ? "1" : "0");
}
