#include "Menus.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <algorithm>

// The application's own style, except that an item's text counts as no
// wider than TextWidth and is drawn elided in the middle when it is wider.
class TMenuItemStyle : public QProxyStyle {
 public:
  TMenuItemStyle() : QProxyStyle(QApplication::style()->name()) {}

  int TextWidth = QWIDGETSIZE_MAX;

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize contents = size;
    if (type == CT_MenuItem) contents.setWidth(std::min(contents.width(), TextWidth));
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || item == nullptr) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    QStyleOptionMenuItem shown(*item);
    // A shortcut follows a tab; only the text before it is the item's own.
    const qsizetype tab = shown.text.indexOf(QLatin1Char('\t'));
    const QString own = tab < 0 ? shown.text : shown.text.left(tab);
    shown.text =
        item->fontMetrics.elidedText(own, Qt::ElideMiddle, TextWidth, Qt::TextShowMnemonic) +
        (tab < 0 ? QString() : shown.text.mid(tab));
    QProxyStyle::drawControl(element, &shown, painter, widget);
  }
};

TPopupMenu::TPopupMenu(QWidget* parent) : QMenu(parent), Style(new TMenuItemStyle) {
  setStyle(Style);
}

// A widget does not own the style it is given; the menu gives it back
// before the style goes.
TPopupMenu::~TPopupMenu() {
  setStyle(nullptr);
  delete Style;
}

void TPopupMenu::Relayout() {
  QEvent change(QEvent::StyleChange);
  QCoreApplication::sendEvent(this, &change);
}

void TPopupMenu::Popup(const QPoint& point) {
  // Measured as the menu will be shown: polishing may change its margins.
  ensurePolished();
  Style->TextWidth = QWIDGETSIZE_MAX;
  Relayout();
  QScreen* screen = QGuiApplication::screenAt(point);
  if (screen == nullptr) screen = this->screen();
  if (screen != nullptr) {
    const QRect free = screen->availableGeometry();
    const int room =
        std::min(free.width(), std::max(free.x() + free.width() - point.x(), free.width() / 2));
    if (sizeHint().width() > room) {
      // The widest text width at which the menu fits, whatever the style
      // adds around the texts (margins, a check column, a least width).
      int fits = 1, fitsNot = room;
      while (fitsNot - fits > 1) {
        Style->TextWidth = fits + (fitsNot - fits) / 2;
        Relayout();
        if (sizeHint().width() <= room)
          fits = Style->TextWidth;
        else
          fitsNot = Style->TextWidth;
      }
      Style->TextWidth = fits;
      Relayout();
    }
  }
  popup(point);
}
