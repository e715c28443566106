#include "Comctrls.h"

#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

namespace {

// A panel's text that is wider than the panel is drawn elided in the
// middle: of a long path the start and the file's own name show, where a
// cut at the end would hide the very file a burn takes. The text itself
// stays whole.
class TStatusPanel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawFrame(&painter);
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Where a plain label puts its text: half an "x" in from a frame.
    int inset = indent();
    if (inset < 0 && frameWidth() > 0)
      inset = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
    const Qt::LayoutDirection direction =
        text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const Qt::Alignment align = QStyle::visualAlignment(direction, alignment());
    if (inset > 0) {
      if (align & Qt::AlignLeft) area.setLeft(area.left() + inset);
      if (align & Qt::AlignRight) area.setRight(area.right() - inset);
    }
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    const int flags =
        static_cast<int>(align) |
        (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
    style()->drawItemText(&painter, area, flags, palette(), isEnabled(), shown, foregroundRole());
  }
};

}  // namespace

TStatusBar::TStatusBar(QWidget* parent) : QFrame(parent) {}

void TStatusBar::SetPanelWidths(const std::vector<int>& widths) {
  for (QLabel* panel : Panels) delete panel;
  Panels.clear();
  Widths = widths;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    auto* panel = new TStatusPanel(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(i));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    // A long path is elided rather than widening the panel.
    panel->setMinimumWidth(0);
    panel->setTextFormat(Qt::PlainText);
    panel->show();
    Panels.push_back(panel);
  }
  PlacePanels();
}

void TStatusBar::PlacePanels() {
  int left = 0;
  for (std::size_t i = 0; i < Panels.size(); ++i) {
    const bool last = i + 1 == Panels.size();
    const int width = last ? std::max(0, this->width() - left) : Widths[i];
    Panels[i]->setGeometry(left, 0, width, height());
    left += width;
  }
}

QLabel* TStatusBar::Panel(int index) const {
  if (index < 0 || index >= PanelCount()) return nullptr;
  return Panels[static_cast<std::size_t>(index)];
}

std::string TStatusBar::PanelText(int index) const {
  QLabel* panel = Panel(index);
  return panel != nullptr ? panel->text().toStdString() : std::string();
}

void TStatusBar::SetPanelText(int index, const std::string& text) {
  if (QLabel* panel = Panel(index)) panel->setText(QString::fromStdString(text));
}

void TStatusBar::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  PlacePanels();
}
