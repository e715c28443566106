#include "Appicon.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

// The resources live in a static library: nothing would pull them into the
// program unless they are registered by name.
static void RegisterIcons() { Q_INIT_RESOURCE(icons); }

namespace {

QString IconPath(int index) { return QStringLiteral(":/icons/ICO%1.svg").arg(index + 1); }

}  // namespace

QByteArray IconSvg(int index) {
  RegisterIcons();
  if (index < 0 || index > 1) return {};
  QFile file(IconPath(index));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void SetApplicationIcon() {
  RegisterIcons();
  QApplication::setWindowIcon(QIcon(IconPath(0)));
}
