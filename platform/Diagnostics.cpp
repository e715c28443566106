#include "Diagnostics.h"

// Warnings and above by default; QT_LOGGING_RULES may lower the threshold.
Q_LOGGING_CATEGORY(LogPortIo, "zorfel.portio", QtWarningMsg)
Q_LOGGING_CATEGORY(LogFtdi, "zorfel.ftdi", QtWarningMsg)
Q_LOGGING_CATEGORY(LogCyUsb, "zorfel.cyusb", QtWarningMsg)
Q_LOGGING_CATEGORY(LogSim, "zorfel.sim", QtWarningMsg)
Q_LOGGING_CATEGORY(LogSettings, "zorfel.settings", QtWarningMsg)
Q_LOGGING_CATEGORY(LogPlugin, "zorfel.plugin", QtWarningMsg)
Q_LOGGING_CATEGORY(LogHandOff, "zorfel.handoff", QtWarningMsg)
