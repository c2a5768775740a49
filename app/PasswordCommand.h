#pragma once
// keybridge --set-password: a new administrator password for a home folder, without the window.

#include <filesystem>
#include <optional>
#include <string>

// Stores Password as the administrator password of OptionFile the way the change-password dialog does:
// trimmed of leading and trailing blanks and control characters, as an Argon2id digest, through
// TSysOption::Save. A Confirmation must match Password after trimming. Throws std::runtime_error with a
// message for the person when the password is empty or holds a NUL byte, the two differ, or the file
// cannot be read (it is then left as it is) or written.
void ChangeAdministratorPassword(const std::filesystem::path& OptionFile, const std::string& Password,
                                 const std::optional<std::string>& Confirmation);

// Reads the new password twice without echo when standard input is a terminal (prompting on standard
// error), otherwise one line of standard input; a line longer than 1024 bytes is refused without reading
// on. Stores it in Home's Option.ini. Returns the exit code:
// 0 when stored, 1 when refused or failed, with the reason on standard error.
int RunSetPasswordCommand(const std::filesystem::path& Home);
