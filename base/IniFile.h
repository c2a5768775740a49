#pragma once
// Reads and writes single keys of a Windows INI file of GBK text, keeping every other line as it was.
// A file that begins with a UTF-8 byte-order mark is UTF-8 text instead, and stays so when written.
// Lines may end in CR LF, LF or CR alone. Section and key names compare without regard to ASCII letter
// case. Not thread-safe: the main thread
// alone reads and writes Option.ini.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TIniFile {
public:
    explicit TIniFile(std::filesystem::path FileName);

    const std::filesystem::path& FileName() const { return FFileName; }

    // At most 2047 characters of the value; the default when the file or key is missing.
    std::string ReadString(const std::string& Section, const std::string& Key,
                           const std::string& Default) const;
    // Decimal, or hexadecimal after "0x"/"0X" (at least three characters); anything else gives the default.
    std::int32_t ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) const;
    // As above; an integer outside Min..Max gives the default too, with a warning.
    std::int32_t ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default,
                             std::int32_t Min, std::int32_t Max) const;
    // An integer: 0 off, any other on; a non-integer gives the default.
    bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;
    // The names of the file's sections in the order the file has them, a name given twice twice; none when
    // the file is missing or cannot be read.
    std::vector<std::string> Sections() const;
    // The keys of Section in their order (the first such section's, as the reads take it); none when the
    // file or the section is missing.
    std::vector<std::string> Keys(const std::string& Section) const;

    // Each write replaces the file atomically (temporary file, then rename) and raises
    // std::runtime_error "Unable to write to <path>" when it cannot. A file that exists but cannot be
    // read, or is not text, is never written: the write raises WriteRefusal of the reason instead.
    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
    void WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value);
    void WriteBool(const std::string& Section, const std::string& Key, bool Value);

    // What the reads so far found unusable (a key whose value is not an integer or out of its range), one
    // line each, naming the key, the value and the default used instead.
    const std::vector<std::string>& Warnings() const { return FWarnings; }
    // Why the file could not be read, when a read so far found it existing but unreadable (a folder, no
    // permission, an input error) or not text (control bytes, UTF-16, a byte-order mark over bytes that
    // are not UTF-8); empty otherwise. Such reads give the defaults. One line for a person.
    const std::string& ReadProblem() const { return FReadProblem; }
    // The error text of a write refused because the file could not be read for ReadProblem.
    static std::string WriteRefusal(const std::string& ReadProblem);

private:
    std::filesystem::path FFileName;
    mutable std::vector<std::string> FWarnings;
    mutable std::string FReadProblem;
};
