#pragma once
// The program's own pictures, painted at run time: the window icon, the images of the actions and the
// pictures of the dialogs. Main thread only (they need a running QApplication).

#include <QIcon>
#include <QPixmap>

// A guest key card.
QIcon ProgramIcon();

// The image list of the main window's actions.
enum class TActionImage { Options = 0, ChangePassword = 1, About = 2, Exit = 3 };
QIcon ActionImage(TActionImage Image);

// A padlock, for the password dialogs.
QPixmap PadlockPicture(int Size);
// The tall picture on the left of the About box.
QPixmap AboutPicture(int Width, int Height);
