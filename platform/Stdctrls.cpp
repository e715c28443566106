#include "Stdctrls.h"

#include <qdrawutil.h>
#include <QPainter>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <stdexcept>

#include "Sysutils.h"

namespace {

void CheckIndex(int index, int count) {
  if (index < 0 || index >= count)
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

// Tab moves the focus on, as it does out of every other control: a log is
// no place for tab characters.
TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent), LineList(new TMemoLines(*this)) {
  setTabChangesFocus(true);
}

TMemo::~TMemo() = default;

// An empty box holds no line; otherwise every paragraph is one, the last
// one included.
int TMemoLines::Count() const {
  const QTextDocument* doc = Memo.document();
  if (doc->isEmpty()) return 0;
  return doc->blockCount();
}

std::string TMemoLines::Get(int index) const {
  CheckIndex(index, Count());
  return Memo.document()->findBlockByNumber(index).text().toStdString();
}

int TMemoLines::Add(const std::string& s) {
  const int index = Count();
  Insert(index, s);
  return index;
}

void TMemoLines::Insert(int index, const std::string& s) {
  const int count = Count();
  if (index < 0 || index > count)
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  const QString text = QString::fromStdString(s);
  QTextDocument* doc = Memo.document();
  if (count == 0) {
    // An empty document still has one paragraph: the first line goes into
    // it instead of below it.
    Memo.setPlainText(text);
  } else if (index == count) {
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(text);
  } else {
    QTextCursor cursor(doc->findBlockByNumber(index));
    cursor.insertText(text);
    cursor.insertBlock();
  }
  // The newest line is the one to see.
  Memo.moveCursor(QTextCursor::End);
  Memo.ensureCursorVisible();
}

void TMemoLines::Clear() { Memo.clear(); }

void TMemoLines::Delete(int index) {
  const int count = Count();
  CheckIndex(index, count);
  QTextDocument* doc = Memo.document();
  QTextCursor cursor(doc->findBlockByNumber(index));
  if (count == 1) {
    Memo.clear();
    return;
  }
  cursor.select(QTextCursor::BlockUnderCursor);
  if (index == 0) {
    // The first paragraph has no break before it: take the one after it.
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
  }
  cursor.removeSelectedText();
}

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent) {}

// The frame is the class library's etched line; Qt's styles add room for
// the caption above any frame they draw for a group box.
void TGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics = fontMetrics();
  const int height = metrics.height();
  const QRect caption(8, 0, metrics.horizontalAdvance(title()), height);
  painter.save();
  if (!title().isEmpty()) painter.setClipRegion(QRegion(rect()).subtracted(caption));
  qDrawShadeRect(&painter, rect().adjusted(0, height / 2 - 1, 0, 0), palette(), true, 1, 0);
  painter.restore();
  style()->drawItemText(&painter, caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        palette(), isEnabled(), title(), QPalette::WindowText);
}
