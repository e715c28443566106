#pragma once
// The program's two icons, drawn for it as SVG and compiled into it: index 0
// (ICO1) is the application's own, index 1 (ICO2) the one the desktop shows
// for the image files associated with it.
#include <QByteArray>

// The SVG text of the icon; empty for an index the program does not have.
QByteArray IconSvg(int index);

// Gives the application object the program's icon, which every window and the
// task bar then show. Call it once the application object exists.
void SetApplicationIcon();
