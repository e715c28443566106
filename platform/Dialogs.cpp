#include "Dialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <algorithm>

namespace {

// "*.hex" -> "*.[hH][eE][xX]": the dialog's own matching follows the file
// system's case rules, which on Linux tell the letters apart.
QString CaseBlindPattern(const QString& pattern) {
  QString out;
  for (QChar c : pattern) {
    if (c.isLetter() && c.toLower() != c.toUpper())
      out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
    else
      out += c;
  }
  return out;
}

}  // namespace

QStringList TOpenDialog::NameFilters(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      patterns << CaseBlindPattern(p.trimmed());
    if (patterns.isEmpty()) continue;
    // The dialog reads the patterns from the last parentheses and, with
    // HideNameFilterDetails, shows only the description before them.
    filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  if (filters.isEmpty()) filters << QStringLiteral("(*)");
  return filters;
}

bool TOpenDialog::Execute(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("OpenDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name need not exist, as with the design's default options.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setNameFilters(NameFilters(Filter));
  // Qt sizes the detail view's columns for short American dates and English
  // headers; the system's date format and language often need more, and the
  // last column was cut. Once a folder is read, the columns after the name
  // take what their texts need and the dialog widens until they show.
  auto* model = dialog.findChild<QFileSystemModel*>();
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (model != nullptr && view != nullptr) {
    QObject::connect(model, &QFileSystemModel::directoryLoaded, &dialog, [&dialog, view] {
      for (int column = 1; column < view->header()->count(); ++column)
        view->resizeColumnToContents(column);
      const int missing = view->header()->length() - view->viewport()->width();
      if (missing <= 0) return;
      int width = dialog.width() + missing;
      if (const QScreen* screen = dialog.screen())
        width = std::min(width, screen->availableGeometry().width());
      dialog.resize(width, dialog.height());
    });
  }
  if (!InitialDir.empty()) dialog.setDirectory(QString::fromStdString(InitialDir));
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  FileName = chosen.front().toStdString();
  return true;
}
