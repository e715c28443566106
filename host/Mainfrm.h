#pragma once
// The host program's main window: the MCU and board choice with the board's
// setup frame, the file and operation buttons, the message memo, the
// checksum label and the status bar. It owns the plug-in manager, the board
// manager and the recent-files list.
#include <QPointer>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "Clock.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Menus.h"
#include "Winmsg.h"
#include "ui_Mainfrm.h"

class QAction;
class TStringList;
class TIICDeviceManager;

class TMainForm : public TForm, public Ui::TMainForm {
  Q_OBJECT

 public:
  explicit TMainForm(TForm* owner = nullptr);
  ~TMainForm() override;

  void FillMcuList();
  void LoadSettings();
  void SaveSettings();
  void UpdatePluginButtons();
  void ShowCurrentFile();
  void WriteAssociations(bool bin, bool hex, bool h00);

  // Current file and recent files.
  void SetCurrentFile(const std::string& fileName);
  void AddRecentFile(const std::string& fileName);
  void RebuildRecentMenu();
  void RecentItemClick(QAction* item);

  // Event handlers, as the controls' events call them.
  void FormShow();
  // Runs the close steps; false when the settings could not be saved, and
  // the window then stays open with everything in it.
  bool FormClose();
  // A termination signal: the window closes as Exit closes it, once any
  // operation has returned; a refused settings write does not keep it open.
  void CloseOnSignal();
  void ComboBox1Change();
  void ComboBox2Change();
  void CheckBox1Click();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button8Click();
  void Button9Click();
  void Button10Click();

  // Commands.
  void Button6Click();
  void RunExtFunc();
  void Button4Click();
  void Button5Click();
  bool EnsureAdapter();
  void DisableControls();
  void EnableControls();
  void FormKeyDown(int key, Qt::KeyboardModifiers shift);
  void Button7MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift);
  void OpenFromCommandLine();

  void WMDeviceChange(TMessage& message);
  void WMProgress(TMessage& message);
  void WMOpenHandOff(TMessage& message);
  void Dispatch(TMessage& message) override;

  // The arguments the program was started with, after the program name
  // (already split by the system); the file they name is kept absolute.
  static void SetCommandLine(int argc, char** argv);

  bool EnSetting;
  std::string CurrentFile;
  TDateTime StartTime;
  TStringList* RecentFiles;
  TOpenDialog* OpenDialog1;
  TPopupMenu* PopupMenu1;

  // While a burn or the extension function runs (from DisableControls until
  // EnableControls is done), nothing may start another operation.
  bool Busy() const { return Running; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The step every command ends with: the sounds, then "Success" or "Fail".
  void ShowResult(bool success);
  void RunPendingWork();
  // Hand-offs are burned one at a time, in arrival order, each only while
  // nothing else runs.
  bool CanBurnHandOff() const;
  void BurnNextHandOff();
  // EnsureAdapter, and the log's line when there is still no board.
  bool AdapterOrSay();
  void RunLongCall(const std::function<bool()>& call);
  // Answers every hand-off still waiting: the window closes before its turn.
  void AnswerHandOffsClosed();
  // The standard error box while the window closes; see FormClose.
  static void CloseErrorSink(const std::string& message);
  void HandAdapterToPlugin();
  void ReleaseWorkingObjects();
  // Export calls that process window messages (the burn, the extension
  // function, the plug-in's own windows) are counted: while one runs, the
  // library and the adapter it uses must stay.
  struct TPluginCall {
    explicit TPluginCall(TMainForm& form) : Form(form) { ++Form.PluginCallDepth; }
    ~TPluginCall() {
      --Form.PluginCallDepth;
      Form.PluginCallEnded();
    }
    TMainForm& Form;
  };
  void PluginCallEnded();

  bool Running = false;
  // While the burn or the extension function is inside the plug-in, its
  // progress is the application title too.
  bool ProgressInTitle = false;
  int PluginCallDepth = 0;
  bool Shown = false;
  // Until FormShow: the command line's file comes before every hand-off.
  bool Starting = true;
  bool CloseRequested = false;
  // Files handed over and not yet burned, each with its sender's reply.
  struct THandOff {
    std::string Path;
    TSentReply Reply;
  };
  std::deque<THandOff> HandOffs;
  bool HandOffScheduled = false;
  bool Closed = false;
  bool SignalClose = false;
  // The control that had the focus when an operation began; it has it again
  // once the operation has ended.
  QPointer<QWidget> FocusBeforeOperation;
};

// The 16-bit sum of a file's bytes; 0 when it cannot be read.
std::uint16_t FileCheckSum(const std::string& fileName);

extern TMainForm* MainForm;
// The board manager; created by the main window, deleted when it closes.
extern TIICDeviceManager* DeviceManager;
// Beep after every command; [CUSTOM] SPEAK_ON.
extern bool SpeakOn;
