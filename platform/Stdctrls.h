#pragma once
// The memo control: a plain-text box whose lines are a TStrings, which the
// host lends to the plug-ins as its message log; the group box.
#include <QGroupBox>
#include <QPlainTextEdit>
#include <memory>
#include <string>

#include "Classes.h"
#include "Platformapi.h"

class TMemo;

// The lines of a memo, read from and written to the text box itself, so what
// the user sees and what the list holds never differ.
class PLATFORM_API TMemoLines : public TStrings {
 public:
  explicit TMemoLines(TMemo& memo) : Memo(memo) {}
  int Add(const std::string& s) override;
  void Clear() override;
  int Count() const override;
  std::string Get(int index) const override;
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;

 private:
  TMemo& Memo;
};

class PLATFORM_API TMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* parent = nullptr);
  ~TMemo() override;
  TStrings* Lines() { return LineList.get(); }

 private:
  std::unique_ptr<TMemoLines> LineList;
};

// A group box drawn as the class library draws one: its frame's top line
// runs through the middle of the caption, which sits on it at the left. The
// children's places, relative to the box's corner, were designed for that
// frame; Qt's own puts the line below the caption, through the top row.
class PLATFORM_API TGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit TGroupBox(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
};
