/*
 * Builds one form row per entry of the library's settings table and keeps editors and error labels
 * in maps under the setting's name. A user's change goes from the editor to SettingsModel::apply;
 * the answer comes back as a signal with the same name, which finds the row again. Values from the
 * camera are written into the editors with their signals blocked, so that they do not return to
 * the camera as changes.
 */
#include "settings_panel.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "pavex/settings.hpp"

namespace pavex::viewer {
namespace {

// The spin box rounds to this many decimals: 0.12345 from the camera is shown as 0.123.
constexpr int kDecimals = 3;
// Enough digits that the camera gets the value the spin box shows.
constexpr int kSignificantDigits = 9;

// Converting a double outside int's range is undefined, so the bound is clamped first: 3e9 becomes
// 2147483647.
int toIntBound(double value) {
  return static_cast<int>(
      std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// The table's own words, in plain numbers ("8 to 1000000 µs"); the HDR editor shows its form.
QString rangeText(const pavex::SettingInfo& info) {
  if (info.type == pavex::SettingType::kList) return {};
  QString range = QString::fromStdString(pavex::rangeText(info));
  // The table writes microseconds in ASCII, for consoles.
  if (range.endsWith(QLatin1String(" us")))
    range.replace(range.size() - 2, 2, QStringLiteral("µs"));
  return range;
}

}  // namespace

// The model is a child of the panel and is deleted with it; the rows are built from the table
// once, before the model's signals are connected.
SettingsPanel::SettingsPanel(FrameSource& source, QWidget* parent)
    : QWidget(parent), model_(new SettingsModel(&source, this)) {
  auto* form = new QFormLayout(this);
  // Each field as wide as its largest value, not as the panel: the panel is as wide as its
  // widest row and scrolls down.
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  for (const pavex::SettingInfo& info : pavex::settings()) {
    const QString name = QString::fromStdString(info.name);
    QWidget* editor = makeEditor(name, static_cast<int>(info.type), info.minimum, info.maximum);
    editor->setObjectName(QStringLiteral("setting_") + name);
    QString tip = QString::fromStdString(info.description);
    // Qualified because the argument's type would also bring in pavex::rangeText, and the plain
    // call would be ambiguous.
    const QString range = viewer::rangeText(info);
    if (!range.isEmpty()) tip += QStringLiteral(" (") + range + QLatin1Char(')');
    editor->setToolTip(tip);
    // One hidden error line per setting, so that a refusal appears in the row it belongs to and
    // takes no room before.
    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("settingError_") + name);
    error->setStyleSheet(QStringLiteral("color: #c0392b"));
    error->setWordWrap(true);
    error->hide();
    auto* cell = new QWidget;
    auto* cellLayout = new QVBoxLayout(cell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    cellLayout->setSpacing(1);
    cellLayout->addWidget(editor);
    if (!range.isEmpty()) {
      auto* rangeLabel = new QLabel(range);
      rangeLabel->setObjectName(QStringLiteral("settingRange_") + name);
      rangeLabel->setStyleSheet(QStringLiteral("color: gray; font-size: 9pt"));
      cellLayout->addWidget(rangeLabel);
    }
    cellLayout->addWidget(error);
    form->addRow(name, cell);
    editors_.insert(name, editor);
    errors_.insert(name, error);
  }
  connect(model_, &SettingsModel::valueRead, this, &SettingsPanel::showValue);
  // Only an accepted change clears a refusal: a read says nothing about the last change.
  connect(model_, &SettingsModel::applied, this, [this](const QString& name, const QString& value) {
    showValue(name, value);
    if (QLabel* error = errors_.value(name)) error->hide();
  });
  connect(model_, &SettingsModel::failed, this, &SettingsPanel::showFailure);
}

// The type arrives as an int and is cast back here. Range and other properties are set before the
// signal is connected, so setting them up sends nothing to the camera.
QWidget* SettingsPanel::makeEditor(const QString& name, int type, double minimum, double maximum) {
  switch (static_cast<pavex::SettingType>(type)) {
    case pavex::SettingType::kFloat: {
      auto* box = new QDoubleSpinBox;
      box->setDecimals(kDecimals);
      box->setRange(minimum, maximum);
      // Applied when the user is done typing, not at every key.
      box->setKeyboardTracking(false);
      connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
              [this, name](double value) {
                model_->apply(name, QString::number(value, 'g', kSignificantDigits));
              });
      return box;
    }
    case pavex::SettingType::kInt: {
      auto* box = new QSpinBox;
      box->setRange(toIntBound(minimum), toIntBound(maximum));
      box->setKeyboardTracking(false);
      connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this,
              [this, name](int value) { model_->apply(name, QString::number(value)); });
      return box;
    }
    case pavex::SettingType::kBool: {
      auto* box = new QCheckBox;
      // The words on and off are what the model sends, and showValue compares with on when the
      // value comes back.
      connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
        model_->apply(name, on ? QStringLiteral("on") : QStringLiteral("off"));
      });
      return box;
    }
    case pavex::SettingType::kList:
      break;
  }
  // Lists, and types without a case above, get a plain text line. Its text is not checked here; a
  // refusal comes back through the model's failed signal.
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(QStringLiteral("exposure:led,exposure:led"));
  edit->setMinimumWidth(
      edit->fontMetrics().horizontalAdvance(edit->placeholderText() + QStringLiteral("00")));
  // Emitted on Return or when the edited line loses focus, so a half-typed list is not sent.
  connect(edit, &QLineEdit::editingFinished, this,
          [this, name, edit] { model_->apply(name, edit->text().trimmed()); });
  return edit;
}

QString SettingsPanel::errorText(const QString& name) const {
  const QLabel* label = errors_.value(name);
  // isHidden tells whether the label itself was hidden, so the text is also found while the whole
  // panel is not on screen.
  return label != nullptr && !label->isHidden() ? label->text() : QString();
}

void SettingsPanel::showValue(const QString& name, const QString& value) {
  QWidget* editor = editors_.value(name);
  if (editor == nullptr) return;
  // Showing what the camera holds is not a change to apply.
  const QSignalBlocker quiet(editor);
  if (auto* real = qobject_cast<QDoubleSpinBox*>(editor)) {
    // Text that is no number gives 0, which the spin box then moves into its range.
    real->setValue(value.toDouble());
  } else if (auto* whole = qobject_cast<QSpinBox*>(editor)) {
    whole->setValue(value.toInt());
  } else if (auto* onOff = qobject_cast<QCheckBox*>(editor)) {
    onOff->setChecked(value == QLatin1String("on"));
  } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
    edit->setText(value);
  }
}

// The message stays until a later change of the same setting is accepted; the editor's value is
// left alone.
void SettingsPanel::showFailure(const QString& name, const QString& message) {
  QLabel* error = errors_.value(name);
  if (error == nullptr) return;
  error->setText(message);
  error->show();
}

}  // namespace pavex::viewer
