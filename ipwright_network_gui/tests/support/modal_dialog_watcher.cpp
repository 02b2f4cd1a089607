/*
 * A repeating timer looks for the active modal widget, copies what it shows into a record and
 * closes it as accepted. The timer also fires inside the nested event loop of a blocking dialog,
 * which lets the code that opened it continue. A watcher must therefore exist before the dialog
 * opens.
 */
#include "modal_dialog_watcher.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QtTest/QTest>

#include "ipwright_network_gui.h"

namespace {

constexpr int kPollIntervalMs = 10;

// A missing label gives an empty string, so one record type serves dialogs without version lines.
QString labelText(const QWidget* dialog, const char* name) {
  const auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
  return label != nullptr ? label->text() : QString();
}

}  // namespace

ModalDialogWatcher::ModalDialogWatcher() {
  connect(&timer_, &QTimer::timeout, this, &ModalDialogWatcher::poll);
  timer_.start(kPollIntervalMs);
}

bool ModalDialogWatcher::waitForCount(std::size_t count, int timeoutMs) {
  return QTest::qWaitFor([&] { return records_.size() >= count; }, timeoutMs);
}

void ModalDialogWatcher::poll() {
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  if (dialog == nullptr || !dialog->isVisible()) return;
  ModalRecord record;
  record.className = QString::fromLatin1(dialog->metaObject()->className());
  record.title = dialog->windowTitle();
  if (const auto* box = qobject_cast<QMessageBox*>(dialog)) {
    record.text = box->text();
    record.icon = box->icon();
  }
  record.guiVersion = labelText(dialog, "label_gui_version");
  record.firmwareVersion = labelText(dialog, "label_firmware_version");
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<ipwright_network_gui*>(widget) != nullptr) record.mainDialogOpen = true;
  }
  records_.push_back(record);
  // Comes last, after everything has been read; it also hides the dialog, so the next poll does
  // not record it again.
  dialog->done(QDialog::Accepted);
}
