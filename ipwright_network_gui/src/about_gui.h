// The about dialog of the "?" button: the program's build identification and the selected
// camera's firmware version.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class AboutGui;
}

class AboutGui : public QDialog {
  Q_OBJECT

 public:
  explicit AboutGui(QWidget* parent = nullptr);
  ~AboutGui() override;

  void setFirmwareVersion(const QString& version);
  // Fills the two version labels.
  void showVersions();

 private:
  std::unique_ptr<Ui::AboutGui> ui;
  QString firmwareVersion;
};
