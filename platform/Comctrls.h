#pragma once
// The status bar: a row of text panels of fixed widths along the bottom of
// a window. A text wider than its panel is drawn elided in the middle.
#include <QFrame>
#include <string>
#include <vector>

#include "Platformapi.h"

class QLabel;

class PLATFORM_API TStatusBar : public QFrame {
  Q_OBJECT

 public:
  explicit TStatusBar(QWidget* parent = nullptr);
  // Replaces the panels by ones of these widths, left to right. As the
  // class library lays a status bar out, the last panel runs on to the bar's
  // right edge whatever its own width.
  void SetPanelWidths(const std::vector<int>& widths);
  int PanelCount() const { return static_cast<int>(Panels.size()); }
  std::string PanelText(int index) const;
  void SetPanelText(int index, const std::string& text);
  QLabel* Panel(int index) const;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void PlacePanels();
  std::vector<QLabel*> Panels;
  std::vector<int> Widths;
};
