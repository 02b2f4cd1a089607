#include "settings_model.h"

#include <chrono>
#include <thread>

#include "pavex/settings.hpp"

namespace pavex::viewer {
namespace {

const QString kNotConnected = QStringLiteral("not connected to a camera");

// The camera stores a value after it has taken it, which may be after the client went on: a
// read straight after the change can still give the old value, so it is read again a few times.
constexpr int kReadBackAttempts = 5;
constexpr std::chrono::milliseconds kReadBackPause{20};

// Numbers are compared as the camera keeps them (float); other values as text.
bool sameValue(const std::string& sent, const std::string& held) {
  bool sentIsNumber = false, heldIsNumber = false;
  const double sentNumber = QString::fromStdString(sent).toDouble(&sentIsNumber);
  const double heldNumber = QString::fromStdString(held).toDouble(&heldIsNumber);
  if (sentIsNumber && heldIsNumber) {
    return static_cast<float>(sentNumber) == static_cast<float>(heldNumber);
  }
  return sent == held;
}

std::string readBack(pavex::Camera& camera, const std::string& setting, const std::string& sent) {
  std::string held = pavex::getSetting(camera, setting);
  for (int attempt = 1; attempt < kReadBackAttempts && !sameValue(sent, held); ++attempt) {
    std::this_thread::sleep_for(kReadBackPause);
    held = pavex::getSetting(camera, setting);
  }
  return held;
}

}  // namespace

SettingsModel::SettingsModel(FrameSource* source, QObject* parent)
    : QObject(parent), source_(source) {}

void SettingsModel::apply(const QString& name, const QString& value) {
  QPointer<SettingsModel> self(this);
  if (!source_) {
    emit failed(name, kNotConnected);
    return;
  }
  source_->post(
      [self, name, setting = name.toStdString(),
       text = value.toStdString()](pavex::Camera& camera) -> FrameSource::Continuation {
        try {
          pavex::setSetting(camera, setting, text);
          const QString held = QString::fromStdString(readBack(camera, setting, text));
          return [self, name, held] {
            if (self) emit self->applied(name, held);
          };
        } catch (const std::exception& error) {
          const QString message = QString::fromStdString(error.what());
          // The editor goes back to what the camera still holds, when that can be read.
          QString held;
          try {
            held = QString::fromStdString(pavex::getSetting(camera, setting));
          } catch (const std::exception&) {
          }
          return [self, name, message, held] {
            if (!self) return;
            if (!held.isEmpty()) emit self->valueRead(name, held);
            emit self->failed(name, message);
          };
        }
      },
      [self, name] {
        if (self) emit self->failed(name, kNotConnected);
      });
}

void SettingsModel::readAll() {
  if (!source_) return;
  QPointer<SettingsModel> self(this);
  source_->post([self](pavex::Camera& camera) -> FrameSource::Continuation {
    std::vector<std::pair<QString, QString>> values, failures;
    for (const pavex::SettingInfo& info : pavex::settings()) {
      const QString name = QString::fromStdString(info.name);
      try {
        values.emplace_back(name, QString::fromStdString(pavex::getSetting(camera, info.name)));
      } catch (const std::exception& error) {
        failures.emplace_back(name, QString::fromStdString(error.what()));
      }
    }
    return [self, values, failures] {
      if (!self) return;
      for (const auto& [name, value] : values) emit self->valueRead(name, value);
      for (const auto& [name, message] : failures) emit self->failed(name, message);
    };
  });
}

}  // namespace pavex::viewer
