/*
 * Reads and rewrites single values of an INI file whose bytes are GBK, while callers pass and get
 * UTF-8. Nothing is cached: each read or write loads the whole file into lines, finds the section,
 * then the key inside it, so edits made to the file meanwhile are seen. Integer and bool calls go
 * through the string ones. A write changes or adds one entry, leaves other lines as they were,
 * comments included, and replaces the file by a rename. No lock spans the load and the rename, so
 * writers must not overlap.
 */
#include "host/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "host/StrUtils.h"
#include "host/TextCodec.h"

namespace {

// Counted in characters, not bytes, and applied only when a value is read.
constexpr std::size_t MaxValueChars = 2047;

// One line of the file as raw bytes, with its line end kept apart so rewrites keep it.
struct TLine {
    std::string Text;
    std::string End;
};

// A file that does not exist gives no lines, so reads fall back to their defaults and the first
// write creates it.
std::vector<TLine> ReadLines(const std::filesystem::path& FileName) {
    std::vector<TLine> lines;
    std::ifstream in(FileName, std::ios::binary);
    if (!in) return lines;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string data = buffer.str();
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t nl = data.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back({data.substr(start), ""});
            break;
        }
        // For "a=1\r\n" at the start of the data, nl is 4 and textEnd 3, giving "a=1" and "\r\n".
        // The test nl > start keeps nl - 1 from wrapping below zero when the file opens with an
        // empty line.
        std::size_t textEnd = (nl > start && data[nl - 1] == '\r') ? nl - 1 : nl;
        lines.push_back({data.substr(start, textEnd - start), data.substr(textEnd, nl + 1 - textEnd)});
        start = nl + 1;
    }
    return lines;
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
    // The first '=' splits, so "a=b=c" is key "a" with value "b=c". No GBK character can hold a
    // false match, since its second byte is 0x40 or above and '=' is 0x3D.
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    Key = Trim(std::string_view(t).substr(0, eq));
    Value = Trim(std::string_view(t).substr(eq + 1));
    return true;
}

// Index range [first, last) of the lines that belong to the section (after its header), or false.
bool FindSection(const std::vector<TLine>& Lines, const std::string& Section, std::size_t& First,
                 std::size_t& Last) {
    // Only the first section of that name counts, and any header line ends it. For "[A]", "x=1",
    // "", "[B]", section A gets First 1 and Last 3, so the blank line belongs to it.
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

// The first of duplicate keys wins, for reads and writes alike, so a written value is the one read
// back. Value may be null when only the position matters.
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

// Strips one matching pair at most. As values are trimmed before this, quotes are how an entry
// keeps spaces at its ends.
std::string Unquote(const std::string& Value) {
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
        return Value.substr(1, Value.size() - 2);
    return Value;
}

std::string CutToChars(const std::string& Utf8, std::size_t MaxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < Utf8.size(); ++i) {
        // Counts only bytes that start a character, so the cut never splits one. With MaxChars 2,
        // "aéb" (4 bytes) is cut at index 3, where 'b' would be the third character.
        if ((static_cast<unsigned char>(Utf8[i]) & 0xC0) != 0x80 && chars++ == MaxChars)
            return Utf8.substr(0, i);
    }
    return Utf8;
}

void WriteAtomically(const std::filesystem::path& FileName, const std::vector<TLine>& Lines) {
    const std::string error = "Unable to write to " + FileName.string();
    std::string tmp = FileName.string() + ".XXXXXX";
    // The temporary file sits beside the target because rename cannot cross file systems; mkstemp
    // fills in the X's of tmp in place.
    int fd = mkstemp(tmp.data());
    if (fd < 0) throw std::runtime_error(error);
    std::string data;
    for (const TLine& line : Lines) data += line.Text + line.End;
    bool ok = true;
    for (std::size_t done = 0; ok && done < data.size();) {
        // write may take only part of the data, so the loop continues from done until all of it is
        // out.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    // A file keeps its mode; a new one is for its owner and group only (it may hold the password digest).
    struct stat existing {};
    const mode_t mode = ::stat(FileName.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0640;
    // Mode and contents are settled on disk before the rename, so the final name never shows a
    // half-written file.
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // On failure the old file is still whole; only the temporary one is removed.
    if (!ok || std::rename(tmp.c_str(), FileName.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw std::runtime_error(error);
    }
}

}  // namespace

TIniFile::TIniFile(std::filesystem::path FileName) : FFileName(std::move(FileName)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
    const std::vector<TLine> lines = ReadLines(FFileName);
    std::size_t first = 0, last = 0;
    std::string value;
    if (!FindSection(lines, Utf8ToGbk(Section), first, last) ||
        FindKey(lines, first, last, Utf8ToGbk(Key), &value) == std::string::npos)
        return Default;
    return CutToChars(GbkToUtf8(Unquote(value)), MaxValueChars);
}

namespace {

std::optional<std::int32_t> ParseInteger(const std::string& Text) {
    std::int32_t value = 0;
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        // Two characters of prefix and at most eight digits fit 32 bits; "0xFFFFFFFF" passes and
        // becomes -1.
        if (Text.size() > 10) return std::nullopt;
        char* end = nullptr;
        unsigned long v = std::strtoul(Text.c_str() + 2, &end, 16);
        // strtoul alone would also take a sign or leading blanks after the prefix, as in "0x-1".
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
    static const std::string missing(1, '\0');  // no value of a file can hold it
    const std::string text = ReadString(Section, Key, missing);
    if (text == missing) return Default;
    if (const std::optional<std::int32_t> value = ParseInteger(text)) return *value;
    // A bad number does not stop the caller: the warning is kept in FWarnings and the default is
    // used.
    FWarnings.push_back("Option.ini [" + Section + "] " + Key + "=" + text + " 不是整数，按默认值 " +
                        std::to_string(Default) + " 处理");
    return Default;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
    std::vector<TLine> lines = ReadLines(FFileName);
    const std::string section = Utf8ToGbk(Section), key = Utf8ToGbk(Key);
    // New lines follow the first line's ending; an empty or new file gets CRLF.
    const std::string lineEnd = !lines.empty() && lines.front().End == "\n" ? "\n" : "\r\n";
    const TLine entry{key + "=" + Utf8ToGbk(Value), lineEnd};
    std::size_t first = 0, last = 0;
    if (!FindSection(lines, section, first, last)) {
        // Without this, the new header would be glued to an unterminated last line.
        if (!lines.empty() && lines.back().End.empty()) lines.back().End = lineEnd;
        lines.push_back({"[" + section + "]", lineEnd});
        lines.push_back(entry);
    } else if (std::size_t at = FindKey(lines, first, last, key, nullptr); at != std::string::npos) {
        // The line keeps its place and its own line end.
        lines[at].Text = entry.Text;
    } else {
        // After the section's last non-blank line, so blank separators stay between sections.
        std::size_t insertAt = last;
        while (insertAt > first && Trim(lines[insertAt - 1].Text).empty()) --insertAt;
        if (insertAt > 0 && lines[insertAt - 1].End.empty()) lines[insertAt - 1].End = lineEnd;
        // For "[A]", "x=1", "", "[B]", insertAt moves back from 3 to 2, placing the entry right
        // after "x=1".
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    }
    WriteAtomically(FFileName, lines);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value) {
    WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
    WriteString(Section, Key, Value ? "1" : "0");
}
