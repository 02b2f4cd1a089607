// The camera's settings by name, applied and read back through the FrameSource's worker, so
// the GUI never waits for the camera. Every change is followed by a read-back: what the panel
// shows is what the camera holds.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "frame_source.h"

namespace pavex::viewer {

class SettingsModel : public QObject {
  Q_OBJECT

 public:
  explicit SettingsModel(FrameSource* source, QObject* parent = nullptr);

  // Sets `name` to `value` (text as pavex::setSetting takes it), then reads it back.
  void apply(const QString& name, const QString& value);
  // Reads every setting from the camera.
  void readAll();
  // After this nothing more is sent (the FrameSource is going away).
  void detachSource() { source_ = nullptr; }

 signals:
  // The value the camera holds, read on its own or after a refused change.
  void valueRead(const QString& name, const QString& value);
  // The camera accepted the change and now holds `value`.
  void applied(const QString& name, const QString& value);
  // The change was refused (by the camera or as out of range) or the value could not be read.
  void failed(const QString& name, const QString& message);

 private:
  QPointer<FrameSource> source_;
};

}  // namespace pavex::viewer
