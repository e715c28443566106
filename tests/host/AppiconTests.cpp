#include "Appicon.h"

#include <gtest/gtest.h>

#include <QIcon>

#include "QtApp.h"

TEST(Icons, BothAreSvgAndTheApplicationShowsTheFirst) {
  TestApp();
  for (int index : {0, 1}) EXPECT_TRUE(IconSvg(index).contains("<svg")) << index;
  EXPECT_TRUE(IconSvg(2).isEmpty());
  SetApplicationIcon();
  // Drawn, not just named: the SVG plug-ins are there.
  EXPECT_FALSE(QApplication::windowIcon().pixmap(32, 32).isNull());
}
