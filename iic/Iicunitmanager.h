#pragma once
// The board manager: which programmer boards the user can pick, the current
// adapter for the picked one, and that board's setup frame in a panel of the
// main window's settings group. It owns the current adapter, the panel with
// its frame and the list of board names; the main window owns the group box
// and the combo box it hands over.
#include <cstdint>

#include "Classes.h"
#include "Extctrls.h"
#include "Forms.h"
#include "Iicunit.h"

class QComboBox;
class QGroupBox;

// The one current adapter. Only the board manager creates, replaces and
// destroys it; null until the first board selection and after the manager
// is gone.
extern TIICBase* IICAdapter;

class TIICDeviceManager {
 public:
  // No boards listed, no adapter, no panel; IICAdapter and the three frame
  // pointers null.
  TIICDeviceManager();
  // Closes the setup frame (which saves its speed), frees the adapter.
  ~TIICDeviceManager();
  TIICDeviceManager(const TIICDeviceManager&) = delete;
  TIICDeviceManager& operator=(const TIICDeviceManager&) = delete;

  // The main window, which the CyUSB adapter registers for device notices.
  void SetMainForm(TForm* form);
  // Lists the boards whose adapters report Available, each probed by a
  // whole construction and destruction; leaves IICAdapter null.
  void DetectBoards();
  // Makes list entry `index` (-1: none) current; nothing is rebuilt when the
  // current adapter already is of that entry's kind. An index outside
  // -1..BoardCount()-1 is kept in ItemIndex and treated as -1: a bare
  // adapter and no frame.
  void SelectBoard(int index);
  // As SelectBoard, but adapter and frame are always built anew.
  void ReselectBoard(int index);
  // Stores the settings group and shows the current board's frame in it.
  void SetGroupBox(QGroupBox* box);
  // Stores the board list and fills it with the board names, selecting
  // ItemIndex without raising any of the list's signals.
  void SetComboBox(QComboBox* box);
  int BoardCount() const;
  // Closes the setup frame first (it still needs the adapter), then frees
  // the adapter.
  void FreeAdapter();
  // Each frees the current adapter (and its frame), then makes an adapter of
  // its kind current: parallel on LptBaseAddress, CyUSB with MainForm.
  void CreateParallelAdapter();
  void CreateCyUsbAdapter();
  void CreateFtdiAdapter();
  // Builds the panel and the frame of entry `index` in the group box; does
  // nothing without a group box, while ItemIndex is -1, for an index
  // outside the list, or when the current adapter is not of that entry's
  // kind.
  void ShowSetupFrame(int index);
  // Destroys the frame and the panel.
  void CloseSetupFrame();

  std::int32_t ItemIndex;
  std::int32_t LptBaseAddress;
  TForm* MainForm;
  QGroupBox* GroupBox;
  QComboBox* ComboBox;
  // Meaningful below BoardCount() only.
  TIICBoardKind BoardKinds[3];
  TPanel* SetupPanel;
  TStringList* BoardNames;

 private:
  // The kind of list entry `index`; bkNone for -1 and any index off the list.
  TIICBoardKind KindOf(int index) const;
  void Rebuild(int index);
};
