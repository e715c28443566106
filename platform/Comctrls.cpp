#include "Comctrls.h"

#include <QLabel>
#include <QResizeEvent>
#include <algorithm>

TStatusBar::TStatusBar(QWidget* parent) : QFrame(parent) {}

void TStatusBar::SetPanelWidths(const std::vector<int>& widths) {
  for (QLabel* panel : Panels) delete panel;
  Panels.clear();
  Widths = widths;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    auto* panel = new QLabel(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(i));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    // A long path is cut at the panel's edge rather than widening it.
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
