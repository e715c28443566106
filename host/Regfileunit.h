#pragma once
// File-type associations: the program registers itself, per user, as the one
// that opens its image files. On this system the registry's file-type keys
// are freedesktop files below $XDG_DATA_HOME (default ~/.local/share) and
// $XDG_CONFIG_HOME (default ~/.config).
#include <string>

class TAssFile {
 public:
  std::string Extension;  // with its dot: ".hex"
  std::string TypeName;   // the file type: "Zorfel"
  std::string ExePath;    // the program file that opens it
  int IconIndex = 0;      // the file type's icon: 1, ICO2

  // Writes, in this order:
  //  - mime/packages/<type>-<ext>.xml: the glob "*<ext>" for the MIME type
  //    application/x-<type> (weighted above the stock types),
  //  - icons/hicolor/scalable/mimetypes/application-x-<type>.svg: the icon
  //    IconIndex names,
  //  - applications/<type>.desktop: the command, ExePath with the file as
  //    its argument, for that MIME type, and the application's icon
  //    icons/hicolor/scalable/apps/<type>.svg,
  //  - mimeapps.list in the configuration folder: the entry as the type's
  //    default application;
  // then refreshes the MIME and desktop databases when their tools are
  // installed. <type> is TypeName in lower case. Every file is replaced
  // atomically, never written through a symlink, but for mimeapps.list,
  // which holds the user's other choices: where a dotfiles set-up links it,
  // the file the links lead to is replaced, provided the links and the file
  // are the user's own. A write that fails raises ERegistryException "Failed
  // to set data for ''" and names the file on standard error; what was
  // written before stays.
  void Register();
  // Register in two halves, for registering several extensions with one
  // refresh: the files, then the databases.
  void WriteFiles();
  static void RefreshDatabases();
};

// The main window's association writer, called once per start with the
// settings ASSBIN, ASSHEX and ASSH00: registers ".hex", ".h00" and ".h01",
// ".bin" (in that order) for those switched on, as the file type "Zorfel"
// opened by this program. Nothing is touched for the others, and nothing is
// ever removed.
void WriteAssociations(bool bin, bool hex, bool h00);
