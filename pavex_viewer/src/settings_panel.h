// Every setting of the camera with its range, applied when it is changed and shown as the
// camera holds it; a refusal is shown in red beside the setting.
#pragma once

#include <QLabel>
#include <QMap>
#include <QWidget>

#include "settings_model.h"

namespace pavex::viewer {

class SettingsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsPanel(FrameSource& source, QWidget* parent = nullptr);

  void readAll() { model_->readAll(); }
  void detachSource() { model_->detachSource(); }
  SettingsModel& model() { return *model_; }
  // The editor of a setting (QDoubleSpinBox, QSpinBox, QCheckBox or QLineEdit) and the text
  // of its error line; null and empty for an unknown name.
  QWidget* editor(const QString& name) const { return editors_.value(name); }
  QString errorText(const QString& name) const;

 private:
  void showValue(const QString& name, const QString& value);
  void showFailure(const QString& name, const QString& message);
  QWidget* makeEditor(const QString& name, int type, double minimum, double maximum);

  SettingsModel* model_;
  QMap<QString, QWidget*> editors_;
  QMap<QString, QLabel*> errors_;
};

}  // namespace pavex::viewer
