// The controls and services the host's windows are built from: the memo's
// lines, the group box, the open dialog's filters, the folder search, the
// fonts, the application title.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include "Dialogs.h"
#include "Fontsubst.h"
#include "Forms.h"
#include "Modal.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "Stdctrls.h"
#include "Sysutils.h"
#include "Texts.h"

namespace {

// The patterns a dialog filter carries: the words in its last parentheses.
QStringList PatternsOf(const QString& filter) {
  const int open = filter.lastIndexOf(QLatin1Char('('));
  return filter.mid(open + 1, filter.size() - open - 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(Memo, LinesAreTheTextBoxsParagraphs) {
  TestApp();
  TMemo memo;
  TStrings& lines = *memo.Lines();
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_EQ(lines.Add("Success"), 0);
  EXPECT_EQ(memo.toPlainText().toStdString(), "Success") << "no empty line above the first";
  lines.Add("Fail");
  lines.Insert(1, "middle");
  lines.Insert(0, "top");
  EXPECT_EQ(Lines(lines), (std::vector<std::string>{"top", "Success", "middle", "Fail"}));
  lines.Delete(0);
  lines.Delete(2);
  EXPECT_EQ(Lines(lines), (std::vector<std::string>{"Success", "middle"}));
  EXPECT_THROW(lines.Get(2), Exception);
  lines.Clear();
  EXPECT_EQ(lines.Count(), 0);
  lines.Add("again");
  EXPECT_EQ(Lines(lines), (std::vector<std::string>{"again"}));
  // What the user types is part of the lines too.
  memo.appendPlainText("typed");
  EXPECT_EQ(lines.Count(), 2);
}

// The group box's frame starts halfway down its caption, which sits on the
// top line and cuts it, so the first row of controls (16 pixels down in the
// main window) lies inside the frame, not across its line.
TEST(GroupBox, TheFramesTopLineRunsThroughTheCaption) {
  TestApp();
  TGroupBox box;
  QFont font(QStringLiteral("Courier New"));
  font.setPixelSize(13);
  box.setFont(font);
  box.setTitle(QStringLiteral("<< Setting  >>"));
  box.resize(425, 148);
  const QImage image = box.grab().toImage();
  const QColor background = box.palette().color(QPalette::Window);
  const auto lineAt = [&](int x) {
    for (int y = 0; y < image.height(); ++y)
      if (image.pixelColor(x, y) != background) return y;
    return -1;
  };
  const int middle = QFontMetrics(font).height() / 2 - 1;
  EXPECT_EQ(lineAt(2), middle) << "the left end of the top line";
  EXPECT_EQ(lineAt(420), middle) << "the right end of the top line";
  EXPECT_LT(middle, 16);
  const QColor line = image.pixelColor(420, middle);
  const int captionEnd = 8 + QFontMetrics(font).horizontalAdvance(box.title());
  int onLine = 0;
  for (int x = 8; x < captionEnd; ++x) onLine += image.pixelColor(x, middle) == line ? 1 : 0;
  EXPECT_LT(onLine, (captionEnd - 8) / 4) << "the caption cuts the line";
}

// Each described group becomes one filter whose patterns match letters of
// either case; the dialog shows only the description.
TEST(OpenDialog, FiltersMatchExtensionsWithoutRegardToCase) {
  const QStringList filters =
      TOpenDialog::NameFilters("MTV512 image (*.hex;*.bin)|*.hex;*.bin|All (*.*)|*.*");
  ASSERT_EQ(filters.size(), 2);
  EXPECT_EQ(filters[0].toStdString(), "MTV512 image (*.hex;*.bin) (*.[hH][eE][xX] *.[bB][iI][nN])");
  EXPECT_EQ(filters[1].toStdString(), "All (*.*) (*.*)");
  const QStringList patterns = PatternsOf(filters[0]);
  auto matches = [&](const QString& name) {
    for (const QString& p : patterns)
      if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p))
              .match(name)
              .hasMatch())
        return true;
    return false;
  };
  EXPECT_TRUE(matches("FIRMWARE.HEX"));
  EXPECT_TRUE(matches("firmware.hex"));
  EXPECT_TRUE(matches("Image.Bin"));
  EXPECT_FALSE(matches("notes.txt"));
  EXPECT_EQ(TOpenDialog::NameFilters("").size(), 1);
}

// The real dialog, shown by Execute: the upper-case file shows under the
// lower-case pattern with every column of the detail view whole, and a typed
// name that does not exist is taken.
TEST(OpenDialog, ExecuteListsUpperCaseFilesAndTakesATypedName) {
  TestApp();
  TProgramFolder folder("zorfel-dialog");
  folder.Put("FIRMWARE.HEX", ":00000001FF\n");
  folder.Put("notes.txt", "x");
  TOpenDialog dialog;
  dialog.Filter = "(*.hex;*.bin;*.h00)|*.hex;*.bin;*.h00";
  dialog.InitialDir = folder.Path;
  QStringList shown;
  WhenShown<QFileDialog>([&](QFileDialog* d) {
    auto* model = d->findChild<QFileSystemModel*>();
    if (model == nullptr) return (void)QMetaObject::invokeMethod(d, "reject");
    const QModelIndex root = model->index(QString::fromStdString(folder.Path));
    // The folder is read in the background.
    for (int i = 0; i < 3000 && model->rowCount(root) == 0; ++i) QTest::qWait(10);
    for (int row = 0; row < model->rowCount(root); ++row)
      shown << model->index(row, 0, root).data().toString();
    auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    QHeaderView* header = view->header();
    for (int i = 0; i < 300 && header->length() > view->viewport()->width(); ++i) QTest::qWait(10);
    EXPECT_LE(header->length(), view->viewport()->width());
    const QFontMetrics metrics(view->font());
    for (int column = 1; column < header->count(); ++column) {
      QStringList texts{model->headerData(column, Qt::Horizontal).toString()};
      for (int row = 0; row < model->rowCount(root); ++row)
        texts << model->index(row, column, root).data().toString();
      for (const QString& text : texts)
        EXPECT_LT(metrics.horizontalAdvance(text), header->sectionSize(column))
            << text.toStdString();
    }
    // Typed by the user: the name box has the focus.
    if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      name->setText(QStringLiteral("new.hex"));
    QMetaObject::invokeMethod(d, "accept");
  });
  ASSERT_TRUE(dialog.Execute(nullptr));
  EXPECT_EQ(shown, QStringList{QStringLiteral("FIRMWARE.HEX")});
  EXPECT_EQ(dialog.FileName, folder.Path + "/new.hex");
}

TEST(FolderSearch, NamesComeInCaseBlindOrder) {
  TProgramFolder folder("zorfel-search");
  for (const char* name : {"c.so", "B.so", "a.SO", "b.so", "x.txt", "so"})
    folder.Put(std::string("mcu/") + name, "");
  folder.Put("mcu/dir.so/inner", "");
  EXPECT_EQ(FindFiles(folder.Path + "/mcu/", "*.so"),
            (std::vector<std::string>{"a.SO", "B.so", "b.so", "c.so", "dir.so"}));
  EXPECT_TRUE(FindFiles(folder.Path + "/none/", "*.so").empty());
}

// Fonts the windows were designed with and Linux lacks come out as free
// fonts of the same metrics.
TEST(Fonts, DesignFontsMapToMetricCompatibleFreeFonts) {
  TestApp();
  ASSERT_TRUE(LoadFontSubstitutes());
  const std::pair<const char*, const char*> table[] = {
      {"MS Sans Serif", "Liberation Sans"},
      {"Arial", "Liberation Sans"},
      {"Courier New", "Liberation Mono"},
      {"Comic Sans MS", "Comic Neue"},
  };
  for (const auto& [design, free] : table) {
    QFont font(QString::fromLatin1(design));
    font.setPixelSize(13);
    EXPECT_EQ(QFontInfo(font).family().toStdString(), free) << design;
  }
}

// The title the task bar shows goes ahead of the main window's caption in
// what the desktop reads, while it differs from that caption; a window with
// an owner shows its own caption whole. The captions themselves stay.
TEST(Application, TitleLeadsOnlyTheMainWindowsDesktopTitle) {
  TestApp();
  TForm main;
  main.SetCaption("Zyr Zorfel Tools");
  TForm dialog(&main);
  dialog.SetCaption("RTD2120 Isp Board Setup");
  main.show();
  dialog.show();
  const auto desktop = [](const TForm& form) { return form.windowHandle()->title().toStdString(); };
  Application->SetTitle("45% 12s");
  EXPECT_EQ(Application->Title(), "45% 12s");
  EXPECT_EQ(desktop(main), "45% 12s \xE2\x80\x94 Zyr Zorfel Tools");
  EXPECT_EQ(desktop(dialog), "RTD2120 Isp Board Setup");
  EXPECT_EQ(main.Caption(), "Zyr Zorfel Tools");
  EXPECT_NE(QGuiApplication::applicationDisplayName().toStdString(), "45% 12s");
  // A caption set meanwhile, or a window shown later, gets the title too.
  main.SetCaption("Other");
  EXPECT_EQ(desktop(main), "45% 12s \xE2\x80\x94 Other");
  TForm later;
  later.SetCaption("Later");
  later.show();
  EXPECT_EQ(desktop(later), "45% 12s \xE2\x80\x94 Later");
  main.SetCaption("Zyr Zorfel Tools");
  Application->SetTitle("Zyr Zorfel Tools");
  EXPECT_EQ(desktop(main), "Zyr Zorfel Tools");
  EXPECT_EQ(desktop(later), "Zyr Zorfel Tools \xE2\x80\x94 Later");
  Application->SetTitle("");
}

}  // namespace
