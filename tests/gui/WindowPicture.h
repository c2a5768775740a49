#pragma once
// Pictures of windows for the documentation, rendered on a display without a window manager.

#include <QImage>

class QWidget;

// Shows Window, takes its picture under a plain caption bar with its icon, title and close button (and a
// minimise button when asked), and hides it again.
QImage WindowPicture(QWidget& Window, bool MinimiseButton = false);
