#pragma once
// The one vocabulary of diagnostic lines on standard error: one logging
// category per area. Warnings show by default, as "<category>: <text>";
// debug traces (each USB transfer, each port claim) stay off unless
// QT_LOGGING_RULES turns them on, for example
//   QT_LOGGING_RULES="zorfel.*.debug=true"        every area
//   QT_LOGGING_RULES="zorfel.ftdi.debug=true"     the FTDI board only
// Texts the user is shown in the error box are exception messages, not
// lines of this vocabulary.
#include <QLoggingCategory>

#include "Platformapi.h"

// zorfel.portio: the parallel port (ppdev or direct port access).
PLATFORM_API const QLoggingCategory& LogPortIo();
// zorfel.ftdi: the FTDI board through libftdi1.
PLATFORM_API const QLoggingCategory& LogFtdi();
// zorfel.cyusb: the CyUSB board through libusb.
PLATFORM_API const QLoggingCategory& LogCyUsb();
// zorfel.sim: the simulated chips, their flash file and the line trace.
PLATFORM_API const QLoggingCategory& LogSim();
// zorfel.settings: the settings file, and the file types registered from it.
PLATFORM_API const QLoggingCategory& LogSettings();
// zorfel.plugin: the plug-in libraries.
PLATFORM_API const QLoggingCategory& LogPlugin();
// zorfel.handoff: the window endpoints, the session folder and the hand-off
// of a file to a running copy.
PLATFORM_API const QLoggingCategory& LogHandOff();
