// What the window tests share: a user's answer to an input dialog, and a child found by name.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QTimer>
#include <QWidget>

namespace pavex::viewer::test_helpers {

// Answers the next input dialog with `text`, as a user would.
inline void answerNextInputDialog(const QString& text) {
  QTimer::singleShot(0, [text] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      answerNextInputDialog(text);  // not shown yet
      return;
    }
    dialog->setTextValue(text);
    dialog->accept();
  });
}

template <typename T>
T* child(const QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

}  // namespace pavex::viewer::test_helpers
