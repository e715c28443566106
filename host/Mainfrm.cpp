#include "Mainfrm.h"

#include <unistd.h>

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Aboutfrm.h"
#include "Classes.h"
#include "Cyusbiicunit.h"
#include "Diagnostics.h"
#include "Dllmanagerunit.h"
#include "Iicunitmanager.h"
#include "Inifiles.h"
#include "Menus.h"
#include "Regfileunit.h"
#include "Sysutils.h"
#include "Teskunit.h"
#include "Winapi.h"
#include "Wqsysfun.h"

TMainForm* MainForm = nullptr;
TIICDeviceManager* DeviceManager = nullptr;
bool SpeakOn = false;

namespace {

const char* const AppTitle = "Zyr Zorfel Tools";
constexpr int MaxRecentFiles = 20;

// The file given on the command line, its pieces joined again.
std::optional<std::string>& CommandLineFile() {
  static std::optional<std::string> file;
  return file;
}

// The numbers n, from 1 to count, of the keys "FILEn" that the recent-files
// section holds, in ascending order: the keys a read of FILE1 to FILEcount
// would find, found without asking for each of them. A count edited by hand
// to billions then costs no more than the file itself.
std::vector<int> RecentFileNumbers(const TIniFile& ini, int count) {
  TStringList idents;
  ini.ReadSection("FIRE_FILES", &idents);
  std::vector<int> numbers;
  for (int i = 0; i < idents.Count(); ++i) {
    const std::string ident = idents.Get(i);
    if (ident.size() < 5 || ident.size() > 14 || !SameText(ident.substr(0, 4), "FILE")) continue;
    const std::string digits = ident.substr(4);
    // Only the spelling IntToStr gives: "FILE01" is not the key FILE1.
    if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long long n = std::stoll(digits);
    if (n <= count) numbers.push_back(static_cast<int>(n));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// Runs an event handler as the class library runs one: an exception that
// leaves it is shown in the standard error box and the program goes on.
template <class Fn>
void Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(Exception(""));
  }
}

// A name in double quotes on one line of standard error: its blanks show
// where it begins and ends, and a line break or other control character is
// written as an escape.
std::string OneLine(const std::string& name) {
  std::string text = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  return text + '"';
}

// What a close began with for its errors: the standard error box, or what a
// test put in its place; and the window being closed.
TApplication::TErrorSink BoxBeforeClose = nullptr;
const TMainForm* ClosingForm = nullptr;

std::string CheckSumText(std::uint16_t sum) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(sum));
  return std::string("Check Sum:") + text;
}

}  // namespace

// Only a regular file is summed: a named pipe or a device given as the
// current file would otherwise block the window or never end.
std::uint16_t FileCheckSum(const std::string& fileName) {
  const int fd = OpenRegularFile(fileName);
  if (fd < 0) return 0;
  std::uint16_t sum = 0;
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) sum = static_cast<std::uint16_t>(sum + buffer[i]);
  }
  ::close(fd);
  return sum;
}

void TMainForm::SetCommandLine(int argc, char** argv) {
  CommandLineFile().reset();
  if (argc <= 1) return;
  try {
    CommandLineFile() = CommandLineFileName(argc, argv);
  } catch (const std::exception& e) {
    // Taken as it stands, the name would be looked up in whatever folder the
    // settings are read from next: the window starts without a file.
    qCWarning(LogHandOff, "%s", e.what());
  }
}

TMainForm::TMainForm(TForm* owner)
    : TForm(owner),
      EnSetting(false),
      StartTime(0),
      RecentFiles(nullptr),
      OpenDialog1(nullptr),
      PopupMenu1(nullptr) {
  // The plug-in scan below hands this window to every plug-in.
  MainForm = this;
  setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(486, 451);
  move(250, 112);
  // The designed place, unless the screen is too small for the window there
  // (a small screen or a large scale factor).
  KeepOnScreenWhenShown();
  // Fonts come in pixel sizes, which the form file cannot hold: the form's
  // Courier New 13 px reaches every control that names no font of its own;
  // the buttons on the form keep their family and colour from the form file.
  QFont font(QStringLiteral("Courier New"));
  font.setPixelSize(13);
  setFont(font);
  for (QPushButton* button :
       {Button3, Button4, Button5, Button6, Button7, Button8, Button9, Button10}) {
    QFont own = button->font();
    own.setPixelSize(14);
    button->setFont(own);
  }
  // The status bar draws in the system's font, not the form's. The progress
  // panel is the last one, so it reaches the bar's right edge: "100% 99s"
  // needs more than the 50 pixels it was given.
  QFont statusFont(QStringLiteral("MS Sans Serif"));
  statusFont.setPixelSize(11);
  StatusBar1->setFont(statusFont);
  StatusBar1->SetPanelWidths({400, 50});
  OpenDialog1 = new TOpenDialog;
  OpenDialog1->Filter = TDllManager::DefaultFilter;
  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));

  // A list's selection made in code runs no change handler: only the user's
  // pick of an entry (the same one included) does.
  connect(ComboBox1, &QComboBox::activated, this,
          [this] { Guarded([this] { ComboBox1Change(); }); });
  connect(ComboBox2, &QComboBox::activated, this,
          [this] { Guarded([this] { ComboBox2Change(); }); });
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBox1Click(); }); });
  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { Button3Click(); }); });
  connect(Button4, &QPushButton::clicked, this, [this] { Guarded([this] { Button4Click(); }); });
  connect(Button5, &QPushButton::clicked, this, [this] { Guarded([this] { Button5Click(); }); });
  connect(Button6, &QPushButton::clicked, this, [this] { Guarded([this] { Button6Click(); }); });
  connect(Button8, &QPushButton::clicked, this, [this] { Guarded([this] { Button8Click(); }); });
  connect(Button9, &QPushButton::clicked, this, [this] { Guarded([this] { Button9Click(); }); });
  connect(Button10, &QPushButton::clicked, this, [this] { Guarded([this] { Button10Click(); }); });
  // Keys reach the window before the focused control; Button7 answers a
  // mouse button pressed with Ctrl and has no click handler.
  QCoreApplication::instance()->installEventFilter(this);

  // The caption comes first, so no other caption is ever shown.
  SetCaption(AppTitle);
  Application->SetTitle(AppTitle);
  try {
    RecentFiles = new TStringList;
    DeviceManager = new TIICDeviceManager;
    DeviceManager->SetMainForm(this);
    DeviceManager->DetectBoards();
    DllManager = new TDllManager;
    FillMcuList();
    LoadSettings();
    RebuildRecentMenu();
  } catch (...) {
    // The window is never completed: what it made goes in the order a close
    // takes, so the plug-in's detach code and the frame's save still run.
    ReleaseWorkingObjects();
    delete OpenDialog1;
    OpenDialog1 = nullptr;
    MainForm = nullptr;
    throw;
  }
}

// The close handler normally deleted the working objects; a window that is
// destroyed without being closed still lets them go in the same order.
TMainForm::~TMainForm() {
  ReleaseWorkingObjects();
  AnswerHandOffsClosed();
  delete OpenDialog1;
  if (MainForm == this) MainForm = nullptr;
}

// The plug-in goes before the board manager (its detach code may still use
// the adapter), the recent list last. Safe to call again: what is gone stays
// gone.
void TMainForm::ReleaseWorkingObjects() {
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeEventFilter(this);
  delete DllManager;
  DllManager = nullptr;
  delete DeviceManager;
  DeviceManager = nullptr;
  delete RecentFiles;
  RecentFiles = nullptr;
}

void TMainForm::FillMcuList() {
  ComboBox1->clear();
  TStringList* names = DllManager->GetNames();
  for (int i = 0; i < names->Count(); ++i)
    ComboBox1->addItem(QString::fromStdString(names->Get(i)));
  ComboBox1->setMaxVisibleItems(std::max(1, ComboBox1->count()));
  ComboBox1->setCurrentIndex(-1);
}

// Each step relies on the ones before it: the port address before the
// board, the board before its frame and the board list, the adapter before
// the plug-in selection.
void TMainForm::LoadSettings() {
  std::unique_ptr<TIniFile> ini(OpenSettingsFile());
  int board = ini->ReadInteger("APP", "ISPBOARD", 0);
  const int boards = DeviceManager->BoardCount();
  if (board == -1 && boards > 0) board = 0;
  if (board >= boards) board = boards - 1;
  if (board < -1) board = -1;
  DeviceManager->LptBaseAddress = ini->ReadInteger("CUSTOM", "LPT_BASS_ADDRESS", 888);
  DeviceManager->SelectBoard(board);
  DeviceManager->SetGroupBox(GroupBox1);
  DeviceManager->SetComboBox(ComboBox2);
  DllManager->SetIICInterFace(IICAdapter);
  DllManager->Select(ini->ReadInteger("APP", "LAST_ISP", 0));
  ComboBox1->setCurrentIndex(DllManager->CurrentIndex);
  OpenDialog1->Filter = DllManager->GetFileFilter();
  DllManager->SetInfoList(Memo1->Lines());
  UpdatePluginButtons();
  EnSetting = ini->ReadBool("CUSTOM", "EN_SETTING", true);
  CheckBox1->setChecked(ini->ReadBool("APP", "Lock", false));
  CurrentFile = ini->ReadString("APP", "LAST_FILE", "");
  ShowCurrentFile();
  SetCurrentFile(CurrentFile);
  const bool hex = ini->ReadBool("OPTION", "ASSHEX", false);
  const bool bin = ini->ReadBool("OPTION", "ASSBIN", false);
  const bool h00 = ini->ReadBool("OPTION", "ASSH00", false);
  WriteAssociations(bin, hex, h00);
  const int count = ini->ReadInteger("FIRE_FILES", "FIRE_COUNT", 0);
  RecentFiles->Clear();
  for (const int k : RecentFileNumbers(*ini, count)) {
    const std::string path = ini->ReadString("FIRE_FILES", "FILE" + IntToStr(k), "");
    if (FileExists(path)) RecentFiles->Add(path);
  }
  SpeakOn = ini->ReadBool("CUSTOM", "SPEAK_ON", false);
  ini.reset();
  if (!EnSetting) {
    CheckBox1->setChecked(true);
    CheckBox1->setEnabled(false);
  }
}

void TMainForm::SaveSettings() {
  std::unique_ptr<TIniFile> ini(OpenSettingsFile());
  ini->WriteInteger("APP", "LAST_ISP", DllManager->CurrentIndex);
  ini->WriteInteger("APP", "ISPBOARD", ComboBox2->currentIndex());
  ini->WriteBool("APP", "Lock", CheckBox1->isChecked());
  // A name the file cannot give back whole (a line break, blanks at either
  // end, over 2,047 characters) would come back as another name, perhaps
  // another existing file that F9 would then burn: such a name is not kept,
  // and the user is told, once for each name.
  std::vector<std::string> leftOut;
  const auto keeps = [&](const std::string& name) {
    if (ini->CanHold(name)) return true;
    if (std::find(leftOut.begin(), leftOut.end(), name) == leftOut.end()) {
      leftOut.push_back(name);
      qCWarning(LogSettings, "%s is not kept in %s: the settings file cannot hold this name whole",
                OneLine(name).c_str(), ini->FileName().c_str());
    }
    return false;
  };
  ini->WriteString("APP", "LAST_FILE", keeps(CurrentFile) ? CurrentFile : "");
  std::vector<std::string> kept;
  for (int i = 0; i < RecentFiles->Count(); ++i)
    if (keeps(RecentFiles->Get(i))) kept.push_back(RecentFiles->Get(i));
  const int count = static_cast<int>(kept.size());
  ini->WriteInteger("FIRE_FILES", "FIRE_COUNT", count);
  for (int i = 0; i < count; ++i)
    ini->WriteString("FIRE_FILES", "FILE" + IntToStr(i + 1), kept[static_cast<std::size_t>(i)]);
}

void TMainForm::WriteAssociations(bool bin, bool hex, bool h00) {
  ::WriteAssociations(bin, hex, h00);
}

void TMainForm::UpdatePluginButtons() {
  Button4->setEnabled(DllManager->SupportErase());
  Button5->setEnabled(DllManager->SupportReset());
  Button7->setEnabled(DllManager->SupportExtFunc());
  Button7->setText(QString::fromStdString(DllManager->GetExtFuncName() + " (CTRL + click)"));
}

void TMainForm::ShowCurrentFile() { StatusBar1->SetPanelText(0, CurrentFile); }

void TMainForm::ComboBox1Change() {
  DllManager->Select(ComboBox1->currentIndex());
  DllManager->SetInfoList(Memo1->Lines());
  OpenDialog1->Filter = DllManager->GetFileFilter();
  // The list always shows the plug-in actually loaded, also after a
  // library that failed to load.
  ComboBox1->setCurrentIndex(DllManager->CurrentIndex);
  UpdatePluginButtons();
}

void TMainForm::ComboBox2Change() {
  DeviceManager->SelectBoard(ComboBox2->currentIndex());
  HandAdapterToPlugin();
}

// A new adapter object reaches the plug-in with the log it writes to.
void TMainForm::HandAdapterToPlugin() {
  DllManager->SetIICInterFace(IICAdapter);
  DllManager->SetInfoList(Memo1->Lines());
  OpenDialog1->Filter = DllManager->GetFileFilter();
}

void TMainForm::CheckBox1Click() {
  const bool locked = CheckBox1->isChecked();
  ComboBox1->setEnabled(!locked);
  Label1->setEnabled(!locked);
  Label2->setEnabled(!locked);
  ComboBox2->setEnabled(!locked);
}

void TMainForm::Button1Click() {
  TPluginCall call(*this);
  DllManager->About();
}

void TMainForm::Button2Click() {
  TPluginCall call(*this);
  DllManager->Setup();
}

void TMainForm::Button8Click() {
  TAboutForm about(this);
  about.ShowModal();
}

void TMainForm::Button10Click() { close(); }

void TMainForm::FormShow() {
  Starting = false;
  OpenFromCommandLine();
}

void TMainForm::showEvent(QShowEvent* event) {
  TForm::showEvent(event);
  if (Shown || event->spontaneous()) return;
  Shown = true;
  // Once the window is on the screen: a burn started from the command line
  // shows its progress in it. Files handed over while the window was
  // starting follow, whatever became of the command line's.
  QTimer::singleShot(0, this, [this] {
    Guarded([this] { FormShow(); });
    RunPendingWork();
  });
}

// After a signal nobody may be there to answer a box (the session may be
// ending): whatever goes wrong while closing is said on standard error, and
// the close goes on. A signal that comes while a box of the close is up ends
// the box, whose reason may then be unread: it goes to standard error too.
void TMainForm::CloseErrorSink(const std::string& message) {
  const auto signalled = [] { return ClosingForm != nullptr && ClosingForm->SignalClose; };
  if (!signalled()) {
    Application->SetErrorSink(BoxBeforeClose);
    Application->ShowException(Exception(message));
    Application->SetErrorSink(CloseErrorSink);
  }
  if (signalled()) qCWarning(LogSettings, "while closing: %s", message.c_str());
}

bool TMainForm::FormClose() {
  struct TBoxesBack {
    TApplication::TErrorSink Sink;
    ~TBoxesBack() {
      Application->SetErrorSink(Sink);
      ClosingForm = nullptr;
    }
  } boxesBack{Application->GetErrorSink()};
  BoxBeforeClose = boxesBack.Sink;
  ClosingForm = this;
  Application->SetErrorSink(CloseErrorSink);
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    Application->ShowException(e);
    // Nothing is unloaded or deleted; the next close starts again.
    if (!SignalClose) return false;
  }
  ReleaseWorkingObjects();
  Closed = true;
  // Their senders learn that their files were not burned, and end; nothing
  // is left waiting.
  AnswerHandOffsClosed();
  return true;
}

void TMainForm::AnswerHandOffsClosed() {
  while (!HandOffs.empty()) {
    THandOff handOff = std::move(HandOffs.front());
    HandOffs.pop_front();
    handOff.Reply.Complete(HandOffClosed);
  }
}

void TMainForm::CloseOnSignal() {
  SignalClose = true;
  QTimer::singleShot(0, this, [this] { close(); });
}

// Exit, Alt+F4 and the close box stay usable while a plug-in call runs, but
// the library and the adapter it uses must outlive the call: the close is
// carried out once the call has returned.
void TMainForm::closeEvent(QCloseEvent* event) {
  if (Closed) {
    event->accept();
    return;
  }
  if (Running || PluginCallDepth > 0) {
    CloseRequested = true;
    event->ignore();
    return;
  }
  bool closed = false;
  Guarded([&] { closed = FormClose(); });
  if (closed) {
    event->accept();
    return;
  }
  event->ignore();
  // The window stays: files handed over before the close, or while its box
  // was up, are burned as they would have been without it.
  RunPendingWork();
}

void TMainForm::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_DEVICECHANGE:
      Guarded([&] { WMDeviceChange(message); });
      return;
    case WM_ISP_PROGRESS:
      Guarded([&] { WMProgress(message); });
      return;
    case WM_OPEN_HANDOFF:
      Guarded([&] { WMOpenHandOff(message); });
      return;
    default:
      TForm::Dispatch(message);
  }
}

// ---------------------------------------------------------------------------
// Current file and recent files

void TMainForm::SetCurrentFile(const std::string& fileName) {
  CurrentFile = fileName;
  StatusBar1->SetPanelText(0, CurrentFile);
  AddRecentFile(CurrentFile);
  RebuildRecentMenu();
  OpenDialog1->InitialDir = ExtractFilePath(CurrentFile);
  Label4->setText(QString::fromStdString(CheckSumText(FileCheckSum(CurrentFile))));
  Label4->adjustSize();
}

// Names are compared exactly: on Linux two names that differ in case are
// two files.
void TMainForm::AddRecentFile(const std::string& fileName) {
  if (!FileExists(fileName)) return;
  for (int i = 0; i < RecentFiles->Count(); ++i) {
    if (RecentFiles->Get(i) == fileName) {
      RecentFiles->Delete(i);
      break;
    }
  }
  RecentFiles->Add(fileName);
  // The second oldest goes, so the oldest keeps its place.
  if (RecentFiles->Count() >= MaxRecentFiles) RecentFiles->Delete(1);
}

void TMainForm::RebuildRecentMenu() {
  // The item being clicked may be the one that rebuilds the menu: items go
  // once the click has been handled.
  for (QAction* item : PopupMenu1->actions()) {
    PopupMenu1->removeAction(item);
    item->deleteLater();
  }
  const int n = RecentFiles->Count();
  for (int k = 0; k < n; ++k) {
    const int tag = n - 1 - k;
    QAction* item =
        PopupMenu1->addAction(QString::fromStdString(IntToStr(k) + " . " + RecentFiles->Get(tag)));
    item->setData(tag);
    connect(item, &QAction::triggered, this,
            [this, item] { Guarded([&] { RecentItemClick(item); }); });
  }
}

void TMainForm::RecentItemClick(QAction* item) {
  const int tag = item->data().toInt();
  if (tag < 0 || tag >= RecentFiles->Count()) return;
  // A copy: SetCurrentFile changes the list the entry lives in.
  const std::string path = RecentFiles->Get(tag);
  SetCurrentFile(path);
}

void TMainForm::Button3Click() {
  const std::string folder = ExtractFilePath(CurrentFile);
  if (DirectoryExists(folder)) OpenDialog1->InitialDir = folder;
  if (!OpenDialog1->Execute(this)) return;
  SetCurrentFile(OpenDialog1->FileName);
  ShowCurrentFile();
}

void TMainForm::Button9Click() {
  if (PopupMenu1->actions().isEmpty()) return;
  PopupMenu1->Popup(mapToGlobal(QPoint(Button9->x(), Button9->y() + Button9->height())));
}

// ---------------------------------------------------------------------------
// Commands

bool TMainForm::EnsureAdapter() {
  if (IICAdapter == nullptr || IICAdapter->BoardKind != bkFtdi || IICAdapter->Ready) return true;
  DeviceManager->ReselectBoard(ComboBox2->currentIndex());
  HandAdapterToPlugin();
  Sleep(100);
  return IICAdapter->Ready;
}

void TMainForm::ShowResult(bool success) {
  if (SpeakOn) {
    if (success) {
      Beep(2000, 100);
    } else {
      Beep(1000, 300);
      Sleep(200);
      Beep(1000, 300);
    }
  }
  Memo1->Lines()->Add(success ? "Success" : "Fail");
}

bool TMainForm::AdapterOrSay() {
  if (EnsureAdapter()) return true;
  Memo1->Lines()->Add("Not found FTDI device.");
  return false;
}

// A long plug-in call: the controls are off and the title shows the
// progress while it runs. Should the call throw, the window is given back
// all the same, else it would stay disabled and refuse to close.
void TMainForm::RunLongCall(const std::function<bool()>& call) {
  StartTime = Now();
  DisableControls();
  bool success;
  try {
    TPluginCall guard(*this);
    ProgressInTitle = true;
    success = call();
    ProgressInTitle = false;
  } catch (...) {
    ProgressInTitle = false;
    Application->SetTitle(AppTitle);
    EnableControls();
    throw;
  }
  ShowResult(success);
  Application->SetTitle(AppTitle);
  EnableControls();
}

void TMainForm::Button6Click() {
  if (!AdapterOrSay()) return;
  if (!FileExists(CurrentFile)) {
    StatusBar1->SetPanelText(0, "Please open a file.");
    return;
  }
  RunLongCall([this] { return DllManager->Write(CurrentFile); });
}

void TMainForm::RunExtFunc() {
  Memo1->Lines()->Clear();
  if (!AdapterOrSay()) return;
  RunLongCall([this] { return DllManager->ExtFunc(CurrentFile); });
}

void TMainForm::Button4Click() {
  Memo1->Lines()->Clear();
  if (!AdapterOrSay()) return;
  ShowResult(DllManager->Erase());
}

void TMainForm::Button5Click() {
  Memo1->Lines()->Clear();
  if (!AdapterOrSay()) return;
  ShowResult(DllManager->Reset());
}

void TMainForm::DisableControls() {
  Running = true;
  FocusBeforeOperation = focusWidget();
  Button3->setEnabled(false);
  Button4->setEnabled(false);
  Button5->setEnabled(false);
  Button6->setEnabled(false);
  Button7->setEnabled(false);
  Button9->setEnabled(false);
  GroupBox1->setEnabled(false);
}

void TMainForm::EnableControls() {
  // What waits in the queue is handled while the controls are still
  // disabled and the window still counts as busy: a key pressed during the
  // operation starts nothing now either.
  Application->ProcessMessages();
  Button3->setEnabled(true);
  Button6->setEnabled(true);
  Button9->setEnabled(true);
  GroupBox1->setEnabled(true);
  UpdatePluginButtons();
  // Disabling the focused control moved the focus on (or away); the user's
  // place is given back.
  if (FocusBeforeOperation != nullptr && FocusBeforeOperation->isEnabled() &&
      FocusBeforeOperation->isVisible())
    FocusBeforeOperation->setFocus(Qt::OtherFocusReason);
  FocusBeforeOperation = nullptr;
  Running = false;
  RunPendingWork();
}

// A close or a hand-off that came while the window was busy is carried out
// from the event loop, never inside the call that just ended. One hand-off
// per turn: its burn ends by coming here again for the next.
void TMainForm::RunPendingWork() {
  if (Running || PluginCallDepth > 0) return;
  if (CloseRequested) {
    CloseRequested = false;
    QTimer::singleShot(0, this, [this] { close(); });
    return;
  }
  if (HandOffs.empty() || HandOffScheduled || Starting) return;
  HandOffScheduled = true;
  QTimer::singleShot(0, this, [this] {
    HandOffScheduled = false;
    Guarded([this] {
      if (CanBurnHandOff()) BurnNextHandOff();
    });
    RunPendingWork();
  });
}

bool TMainForm::CanBurnHandOff() const {
  return !Starting && !Running && PluginCallDepth == 0 && !CloseRequested && !Closed &&
         DllManager != nullptr;
}

// The sender waits until its own file's burn has ended, whatever the outcome.
void TMainForm::BurnNextHandOff() {
  if (HandOffs.empty()) return;
  THandOff next = std::move(HandOffs.front());
  HandOffs.pop_front();
  SetCurrentFile(next.Path);
  Button6Click();
  next.Reply.Complete(HandOffBurned);
}

void TMainForm::PluginCallEnded() {
  if (!Running) RunPendingWork();
}

void TMainForm::FormKeyDown(int key, Qt::KeyboardModifiers) {
  if (Running) return;
  switch (key) {
    case Qt::Key_F2:
      RunExtFunc();
      break;
    case Qt::Key_F3:
      Button3Click();
      break;
    case Qt::Key_F7:
      Button5Click();
      break;
    case Qt::Key_F9:
      Button6Click();
      break;
    default:
      break;
  }
}

void TMainForm::Button7MouseDown(Qt::MouseButton, Qt::KeyboardModifiers shift) {
  if (shift & Qt::ControlModifier) RunExtFunc();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      // A key press reaches the window's own window-system window once,
      // before Qt hands it to the focused control (or to the form when no
      // control has the focus) and on up the parents: acting on it there
      // is acting on it once, whatever runs inside the command it starts
      // (its release included). The key itself goes on as usual.
      if (watched != nullptr && watched == static_cast<QObject*>(windowHandle())) {
        auto* key = static_cast<QKeyEvent*>(event);
        Guarded([&] { FormKeyDown(key->key(), key->modifiers()); });
      }
      break;
    case QEvent::MouseButtonPress:
      // A disabled button receives no mouse input.
      if (watched == Button7 && Button7->isEnabled()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool runs = (mouse->modifiers() & Qt::ControlModifier) != 0;
        Guarded([&] { Button7MouseDown(mouse->button(), mouse->modifiers()); });
        // The button was released while the extension function ran; had
        // the press reached it now, it would stay drawn down until the next
        // click. It has no click handler, so nothing else is lost.
        if (runs) return true;
      }
      break;
    default:
      break;
  }
  return false;
}

// The designed tab order: the settings group's own controls, then the
// board's setup frame, which is built in the group at run time, then the
// buttons and the log, round and round. Qt's own chain would put a frame
// built later at its end.
bool TMainForm::focusNextPrevChild(bool next) {
  const auto tabStop = [](QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) != 0; };
  std::vector<QWidget*> order{ComboBox1, Button1, CheckBox1, ComboBox2, Button2};
  for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain())
    if (tabStop(w) && GroupBox1->isAncestorOf(w) &&
        std::find(order.begin(), order.end(), w) == order.end())
      order.push_back(w);
  order.insert(order.end(),
               {Button3, Button4, Button5, Button6, Button7, Button8, Button9, Button10, Memo1});
  const int n = static_cast<int>(order.size());
  // The focus may sit inside a listed control (a part of a composite one).
  QWidget* current = focusWidget();
  auto at = std::find(order.begin(), order.end(), current);
  if (at == order.end() && current != nullptr)
    at = std::find_if(order.begin(), order.end(),
                      [&](QWidget* w) { return w->isAncestorOf(current); });
  const int from = at == order.end() ? (next ? -1 : n) : static_cast<int>(at - order.begin());
  for (int step = 1; step <= n; ++step) {
    QWidget* w = order[((from + (next ? step : -step)) % n + n) % n];
    if (tabStop(w) && w->isEnabled() && w->isVisible()) {
      w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Messages

void TMainForm::WMProgress(TMessage& message) {
  const double days = std::fabs(Now() - StartTime);
  const std::int64_t seconds = static_cast<std::int64_t>(days * 86400.0);
  const std::string text = std::to_string(static_cast<std::int32_t>(message.WParam)) + "% " +
                           std::to_string(seconds) + "s";
  StatusBar1->SetPanelText(1, text);
  // The last progress of a call may still wait in the queue when the call
  // returns; by then the title has gone back to the plain one for good.
  if (ProgressInTitle) Application->SetTitle(text);
}

void TMainForm::WMDeviceChange(TMessage& message) {
  if (IICAdapter == nullptr || IICAdapter->BoardKind != bkCyUsb) return;
  static_cast<TCyUsbIIC_Base*>(IICAdapter)->HandleDeviceChange(message);
}

// The name is read at once and the sender told so, which lets the next copy
// write the clipboard; the sender itself waits until its file's burn has
// ended. A hand-off that arrives while an operation runs (or a plug-in's own
// window is open, or the window is still starting) would start a second
// operation inside the first: it waits in the queue and is burned once that
// has returned, every file once, in the order they came.
void TMainForm::WMOpenHandOff(TMessage& message) {
  // A closed window has nothing to burn with, and says so.
  if (Closed) {
    message.Result = HandOffClosed;
    return;
  }
  int length = 0;
  std::unique_ptr<char[]> text(GetClipboardText(&length));
  // Nothing to burn; the sender must not take that for its file's burn.
  if (text == nullptr) {
    message.Result = HandOffNoName;
    return;
  }
  HandOffs.push_back(
      {std::string(text.get(), static_cast<std::size_t>(length)), DeferReply(message)});
  text.reset();
  if (CanBurnHandOff()) BurnNextHandOff();
  RunPendingWork();
}

void TMainForm::OpenFromCommandLine() {
  if (!CommandLineFile()) return;
  SetCurrentFile(*CommandLineFile());
  Button6Click();
}
