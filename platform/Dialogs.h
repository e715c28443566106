#pragma once
// The open-file dialog, configured as the design configures it: a filter
// text "Description|pattern;pattern|Description|pattern", an initial folder,
// and the chosen file name afterwards.
#include <QString>
#include <QStringList>
#include <string>

#include "Platformapi.h"

class QWidget;

class PLATFORM_API TOpenDialog {
 public:
  // Shows the dialog modally over parent; true when the user chose a file
  // (which need not exist), whose full path is then in FileName.
  bool Execute(QWidget* parent);

  std::string Filter;
  std::string InitialDir;
  std::string FileName;

  // The dialog's name filters for a filter text: one per description, its
  // patterns matching letters without regard to case, as the design's users
  // had them (FIRMWARE.HEX shows under *.hex).
  static QStringList NameFilters(const std::string& filter);
};
