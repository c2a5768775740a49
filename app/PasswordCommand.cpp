#include "app/PasswordCommand.h"

#include <exception>
#include <iostream>
#include <stdexcept>

#include "base/ErrorText.h"
#include "base/IniFile.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "base/StrUtils.h"
#include "host/Startup.h"
#include "host/SysOptionUnit.h"

namespace {

constexpr std::size_t MaxLineBytes = 1024;

// One line of standard input without its line end, read byte by byte so that nothing after it is taken
// and no line longer than MaxLineBytes is held. At the end of the input, what came before it is the line
// when AcceptEnd is true.
std::string ReadLine(bool AcceptEnd) {
    std::string line;
    char c;
    Os::TInputRead read;
    while ((read = Os::ReadInputByte(c)) == Os::TInputRead::Byte) {
        if (c == '\n') return line;
        if (line.size() == MaxLineBytes)
            throw std::runtime_error("密码超过 " + std::to_string(MaxLineBytes) + " 个字节，什么都没有改");
        line += c;
    }
    if (read == Os::TInputRead::End && AcceptEnd) return line;
    throw std::runtime_error(read == Os::TInputRead::Interrupted ? "输入被中断，什么都没有改"
                                                                 : "没有输入密码，什么都没有改");
}

std::string ReadTerminalLine(const char* Prompt) {
    std::cerr << Prompt << std::flush;
    return ReadLine(false);
}

}  // namespace

void ChangeAdministratorPassword(const std::filesystem::path& OptionFile, const std::string& Password,
                                 const std::optional<std::string>& Confirmation) {
    if (Password.find('\0') != std::string::npos) throw std::runtime_error("密码中有 NUL 字节，什么都没有改");
    const std::string password = Trim(Password);
    if (password.empty()) throw std::runtime_error("新密码是空的，什么都没有改");
    if (Confirmation && Trim(*Confirmation) != password)
        throw std::runtime_error("两次输入的密码不一致，什么都没有改");
    TSysOption sysOption(PathToUtf8(OptionFile));
    sysOption.Load();
    sysOption.SetPassword(password);
    sysOption.Save();
}

int RunSetPasswordCommand(const std::filesystem::path& Home) {
    const std::filesystem::path optionFile = TProcessServices::OptionFile(Home);
    try {
        // Refused before a password is asked for: the file's settings would be replaced by defaults.
        TSysOption current(PathToUtf8(optionFile));
        current.Load();
        if (!current.LoadError.empty())
            throw std::runtime_error(TIniFile::WriteRefusal(current.LoadError) + "，什么都没有改");
        std::string password;
        std::optional<std::string> confirmation;
        if (Os::InputIsTerminal()) {
            Os::TNoEcho noEcho;
            password = ReadTerminalLine("新的管理员密码: ");
            confirmation = ReadTerminalLine("再输入一次新的管理员密码: ");
        } else {
            password = ReadLine(true);
        }
        ChangeAdministratorPassword(optionFile, password, confirmation);
    } catch (const std::exception& e) {  // every refusal and failure ends the command with its reason
        std::cerr << "keybridge: " << ErrorText(e) << "\n";
        return 1;
    }
    std::cout << "keybridge: 新的管理员密码已存入 " << PathToUtf8(optionFile) << "\n";
    return 0;
}
