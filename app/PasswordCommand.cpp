#include "app/PasswordCommand.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "base/IniFile.h"
#include "base/StrUtils.h"
#include "host/Startup.h"
#include "host/SysOptionUnit.h"

namespace {

volatile std::sig_atomic_t Interrupted = 0;

// Echo off on the terminal of standard input while it lives. SIGINT, SIGTERM and SIGHUP interrupt a read
// instead of ending the process, so the terminal always gets its echo back.
class TNoEcho {
public:
    TNoEcho() {
        if (::tcgetattr(STDIN_FILENO, &FSaved) != 0)
            throw std::runtime_error("cannot read the settings of the terminal");
        struct sigaction action {};
        action.sa_handler = [](int) { Interrupted = 1; };
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < Signals.size(); ++i) ::sigaction(Signals[i], &action, &FSavedActions[i]);
        termios quiet = FSaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~TNoEcho() {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &FSaved);
        for (std::size_t i = 0; i < Signals.size(); ++i) ::sigaction(Signals[i], &FSavedActions[i], nullptr);
    }
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;

private:
    static constexpr std::array<int, 3> Signals{SIGINT, SIGTERM, SIGHUP};
    termios FSaved{};
    std::array<struct sigaction, Signals.size()> FSavedActions{};
};

constexpr std::size_t MaxLineBytes = 1024;

// One line of standard input without its line end, read byte by byte so that nothing after it is taken
// and no line longer than MaxLineBytes is held. At the end of the input, what came before it is the line
// when AcceptEnd is true.
std::string ReadLine(bool AcceptEnd) {
    std::string line;
    char c;
    while (!Interrupted) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1 && c == '\n') return line;
        if (n == 1 && line.size() == MaxLineBytes)
            throw std::runtime_error("the password is longer than " + std::to_string(MaxLineBytes) +
                                     " bytes; nothing was changed");
        if (n == 1) {
            line += c;
        } else if (n == 0 && AcceptEnd) {
            return line;
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    throw std::runtime_error(Interrupted ? "interrupted; nothing was changed"
                                         : "no password was entered; nothing was changed");
}

std::string ReadTerminalLine(const char* Prompt) {
    std::cerr << Prompt << std::flush;
    return ReadLine(false);
}

}  // namespace

void ChangeAdministratorPassword(const std::filesystem::path& OptionFile, const std::string& Password,
                                 const std::optional<std::string>& Confirmation) {
    if (Password.find('\0') != std::string::npos)
        throw std::runtime_error("the password contains a NUL byte; nothing was changed");
    const std::string password = Trim(Password);
    if (password.empty()) throw std::runtime_error("the new password is empty; nothing was changed");
    if (Confirmation && Trim(*Confirmation) != password)
        throw std::runtime_error("the two passwords differ; nothing was changed");
    TSysOption sysOption(OptionFile.string());
    sysOption.Load();
    sysOption.SetPassword(password);
    sysOption.Save();
}

int RunSetPasswordCommand(const std::filesystem::path& Home) {
    const std::filesystem::path optionFile = TProcessServices::OptionFile(Home);
    try {
        // Refused before a password is asked for: the file's settings would be replaced by defaults.
        TSysOption current(optionFile.string());
        current.Load();
        if (!current.LoadError.empty())
            throw std::runtime_error(TIniFile::WriteRefusal(current.LoadError) + "; nothing was changed");
        std::string password;
        std::optional<std::string> confirmation;
        if (::isatty(STDIN_FILENO)) {
            TNoEcho noEcho;
            password = ReadTerminalLine("New administrator password: ");
            confirmation = ReadTerminalLine("New administrator password again: ");
        } else {
            password = ReadLine(true);
        }
        ChangeAdministratorPassword(optionFile, password, confirmation);
    } catch (const std::exception& e) {  // every refusal and failure ends the command with its reason
        std::cerr << "keybridge: " << e.what() << "\n";
        return 1;
    }
    std::cout << "keybridge: stored the new administrator password in " << optionFile.string() << "\n";
    return 0;
}
