#include "Dialogs.h"

#include <QFileDialog>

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
  if (!InitialDir.empty()) dialog.setDirectory(QString::fromStdString(InitialDir));
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  FileName = chosen.front().toStdString();
  return true;
}
