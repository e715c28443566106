#pragma once
// Acts on a modal window once it is up: the window's own event loop runs
// the action, so the test goes on when the window has closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// Calls act(window) with the first visible top-level widget of type W, as
// soon as there is one; gives up after `attempts` looks, 10 ms apart.
// With a name, only a widget of that object name counts. Giving up fails
// the test and closes whatever modal window is up instead, so that a test
// waiting in a modal loop ends rather than hangs.
template <class W>
void WhenShown(std::function<void(W*)> act, int attempts = 500, const QString& name = QString()) {
  auto look = std::make_shared<std::function<void(int)>>();
  *look = [act, look, name](int left) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!name.isEmpty() && w->objectName() != name) continue;
      if (auto* found = qobject_cast<W*>(w); found != nullptr && found->isVisible()) {
        act(found);
        *look = nullptr;
        return;
      }
    }
    if (left > 0) {
      QTimer::singleShot(10, [look, left] {
        if (*look) (*look)(left - 1);
      });
    } else {
      *look = nullptr;
      ADD_FAILURE() << "no window "
                    << (name.isEmpty() ? "of the type looked for" : qPrintable(name))
                    << " was shown";
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
  };
  QTimer::singleShot(0, [look, attempts] {
    if (*look) (*look)(attempts);
  });
}
