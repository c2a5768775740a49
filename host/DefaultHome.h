#pragma once
// The home of a program started without --home: its own folder, as a build folder is used, unless that
// folder belongs to the system or cannot be written; an installed program never writes among programs.
// Where the system keeps the data of installed programs apart (Windows' %ProgramData%), the home of a
// program installed among the system's is there instead.

#include <filesystem>
#include <optional>
#include <string>

// True for a root folder and for what lies in one of the system's folders (Os::SystemFolders: /usr,
// /opt, ...; C:\Windows, C:\Program Files, ...), named in any letter case where the system ignores it.
bool IsSystemFolder(const std::filesystem::path& Folder);

// The home of an installed keybridge: <ProgramData>\keybridge\desk1 on Windows; nothing on POSIX, where
// the service names its home (/var/lib/keybridge/<instance>).
std::optional<std::filesystem::path> InstalledHome();

// Why the program's folder Folder cannot be the home, for the person who started it (saying how to
// choose one), or empty when it can. Writable tells whether the program may write Folder.
std::string ProgramFolderRefusal(const std::filesystem::path& Folder, bool Writable);

// The home of a program in ProgramFolder: that folder, or the installed home for one among the system's
// folders. Refusal says why there is none, and Folder is empty then.
struct TDefaultHome {
    std::filesystem::path Folder;
    std::string Refusal;
};
TDefaultHome DefaultHome(const std::filesystem::path& ProgramFolder, bool Writable);

// --home in the help: what the default is.
std::string HomeOptionHelp();
