#pragma once
// The program's pictures in its resources (host/win/AppImages.rc.in, made at build time from the files
// that host/gui/AppImageFiles.cpp paints with the Qt window's code): the names to load them by.

#include <array>

// A guest key card: the program's icon.
inline constexpr const char* ProgramIconName = "#1";
// The images of the main window's actions, by their image index.
inline constexpr std::array<const char*, 4> ActionImageNames = {"OPTIONS", "PASSWORD", "ABOUT", "EXIT"};
// A padlock, for the password dialogs.
inline constexpr const char* PadlockPictureName = "PADLOCK";
// The tall picture on the left of the About box.
inline constexpr const char* AboutPictureName = "ABOUTPICTURE";
