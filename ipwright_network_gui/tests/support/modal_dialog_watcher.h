// Reads and closes the modal dialogs the code under test opens (message boxes, the about
// dialog), so that a test can check what a user would have seen without anyone clicking.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

struct ModalRecord {
  QString className;  // "QMessageBox", "AboutGui", ...
  QString title;
  QString text;  // a message box's text
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString guiVersion;  // the about dialog's two version lines
  QString firmwareVersion;
  bool mainDialogOpen = false;  // a main dialog existed while this one was shown
};

class ModalDialogWatcher : public QObject {
  Q_OBJECT

 public:
  ModalDialogWatcher();

  // Processes events until `count` dialogs have been seen and closed; false on time-out.
  bool waitForCount(std::size_t count, int timeoutMs = 60000);
  const std::vector<ModalRecord>& records() const { return records_; }
  const ModalRecord& last() const { return records_.back(); }

 private:
  void poll();

  QTimer timer_;
  std::vector<ModalRecord> records_;
};
