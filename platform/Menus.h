#pragma once
// The pop-up menu, for items whose texts may be long paths.
#include <QMenu>

#include "Platformapi.h"

class TMenuItemStyle;

class PLATFORM_API TPopupMenu : public QMenu {
  Q_OBJECT

 public:
  explicit TPopupMenu(QWidget* parent = nullptr);
  ~TPopupMenu() override;

  // Shows the menu with its top-left corner at `point` (screen
  // coordinates). An item text too wide for the room from there to the
  // screen's right edge is drawn elided in the middle, so that a path shows
  // its start and its file's own name and the menu stays on the screen. Where
  // that room is less than half the screen, the menu takes half the screen
  // and is moved left onto it. Every item keeps its whole text.
  void Popup(const QPoint& point);

 private:
  // Has the items measured again with the style's present text width.
  void Relayout();
  TMenuItemStyle* Style;
};
