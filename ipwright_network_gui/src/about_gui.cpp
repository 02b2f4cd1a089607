/*
 * Puts the build identification and the stored firmware version into the dialog's labels; a
 * version set after showVersions stays invisible until it runs again.
 */
#include "about_gui.h"

#include "build_identification.h"
#include "ui_about_gui.h"

AboutGui::AboutGui(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::AboutGui>()) {
  ui->setupUi(this);
}

AboutGui::~AboutGui() = default;

void AboutGui::setFirmwareVersion(const QString& version) { firmwareVersion = version; }

void AboutGui::showVersions() {
  ui->label_gui_version->setText(QString::fromUtf8(buildIdentification()));
  ui->label_firmware_version->setText(firmwareVersion);
}
