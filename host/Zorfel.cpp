// The program's entry: a copy started with a file while another copy runs
// hands the file over and ends; otherwise the application starts with its
// main window and runs until that window closes.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <memory>

#include "Appicon.h"
#include "Fontsubst.h"
#include "Forms.h"
#include "Mainfrm.h"
#include "Startuplock.h"
#include "Sysutils.h"
#include "Termination.h"
#include "Teskunit.h"

int main(int argc, char** argv) {
  TCheckAppRun checkAppRun;
  checkAppRun.Title = "Zyr Zorfel Tools";
  // A second copy with a file never builds its application object. A copy
  // that goes on starting holds the start-up lock until its window answers.
  if (!checkAppRun.ShouldStart(argc, argv)) return 0;

  LoadFontSubstitutes();
  // The arguments are file names: none of them may be taken for one of Qt's
  // own options (a file named "-reverse" is a file).
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  // The standard dialogs speak the system's language, as the platform's own
  // dialogs do; the program's texts are its own and stay as they are.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&qtTexts);
  // Ctrl+C, a kill or the session's end: open dialogs end as if cancelled,
  // then the main window closes as Exit closes it, so the settings are kept
  // and every board is let go of in order. Installed before the window is
  // built, whose detection opens the boards.
  OnTerminationSignal([](int) {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window != MainForm && window->isVisible() && window->isModal()) window->close();
    if (MainForm != nullptr) MainForm->CloseOnSignal();
  });
  std::unique_ptr<TMainForm> form;
  try {
    SetApplicationIcon();
    TMainForm::SetCommandLine(argc, argv);
    try {
      form = std::make_unique<TMainForm>();
    } catch (...) {
      MainForm = nullptr;
      throw;
    }
    // Copies started meanwhile wait on the start-up lock; once the event
    // loop runs they find this window answering and hand it their files.
    // Queued before the window shows, so it comes before the command line's
    // burn.
    QTimer::singleShot(0, &application, [] { ReleaseStartupLock(); });
    form->show();
    QApplication::exec();
  } catch (const Exception& e) {
    // The error box waits for the user; the next copy need not.
    ReleaseStartupLock();
    Application->ShowException(e);
  } catch (...) {
    ReleaseStartupLock();
    // Anything else is shown as the class library shows a foreign one:
    // with an empty message.
    Application->ShowException(Exception(""));
  }
  form.reset();
  return 0;
}
