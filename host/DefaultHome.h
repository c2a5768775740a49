#pragma once
// The home of a program started without --home: its own folder, as a build folder is used, unless that
// folder belongs to the system or cannot be written; an installed program never writes among programs.

#include <filesystem>
#include <string>

// True for the root folder and for what lies in /bin, /sbin, /lib*, /usr, /opt, /etc or /boot.
bool IsSystemFolder(const std::filesystem::path& Folder);

// Why the program's folder Folder cannot be the home, for the person who started it (saying how to
// choose one), or empty when it can. Writable tells whether the program may write Folder.
std::string ProgramFolderRefusal(const std::filesystem::path& Folder, bool Writable);
