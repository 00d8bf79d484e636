// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AccessibleNames.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

#include "ui/uMainForm.h"

namespace fennolux {
namespace {

// A combo box named as any other control: by its accessible name, else by the label whose
// buddy it is; what it shows is its value. Qt's own combo box on Linux gives the shown
// entry as the name, so a screen reader would announce a drive without saying what it is for.
class TNamedComboBox final : public QAccessibleWidget {
 public:
  explicit TNamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return Box()->currentText();
    const QString text = QAccessibleWidget::text(kind);
    // A box nobody has named keeps Qt's behaviour rather than going nameless.
    if (kind == QAccessible::Name && text.isEmpty()) return Box()->currentText();
    return text;
  }
  int childCount() const override { return Box()->view() != nullptr ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 && Box()->view() != nullptr ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && child->object() == Box()->view() ? 0 : -1;
  }
  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& action) override {
    if (action == showMenuAction() || action == pressAction()) Box()->showPopup();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QComboBox* Box() const { return static_cast<QComboBox*>(object()); }
};

// A label that shows a value ("12", "0 h 3 m 10 s"): named by its caption, its text the
// value and, for readers that speak only name and description, the description too.
class TValueLabel final : public QAccessibleWidget {
 public:
  explicit TValueLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  QString text(QAccessible::Text kind) const override {
    const QString value = static_cast<QLabel*>(object())->text().trimmed();
    if (kind == QAccessible::Value || kind == QAccessible::Description) return value;
    if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return value;
    return QAccessibleWidget::text(kind);
  }
};

const char* const ValueLabels[] = {"lblRestoredCount", "lblElapsedTime", "lblStatus"};

QAccessibleInterface* NamedControlFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("QComboBox")) {
    auto* box = qobject_cast<QComboBox*>(object);
    if (box != nullptr && !box->isEditable()) return new TNamedComboBox(box);
  }
  if (className == QLatin1String("QLabel")) {
    for (const char* name : ValueLabels) {
      if (object->objectName() == QLatin1String(name)) return new TValueLabel(static_cast<QLabel*>(object));
    }
  }
  return nullptr;
}

}  // namespace

void InstallAccessibleNames() {
  static const bool installed = [] {
    QAccessible::installFactory(&NamedControlFactory);
    return true;
  }();
  (void)installed;
}

QString CaptionAsName(const QString& caption) {
  QString name = caption.trimmed();
  while (name.endsWith(u':') || name.endsWith(QChar(0xFF1A))) name = name.chopped(1).trimmed();
  return name;
}

void NameControls(TfrmMain& form) {
  // The banner holds the focus at start: a screen reader says the program's name and line.
  form.Panel1->setAccessibleName(form.Label1->text());
  form.Panel1->setAccessibleDescription(form.Label13->text());
  form.Label9->setBuddy(form.cbbRecoverDrive);
  form.cbbRecoverDrive->setAccessibleName(CaptionAsName(form.Label9->text()));
  form.cbb1->setAccessibleName(form.TranslateText(TextLanguageSelector));
  form.pbMainProgress->setAccessibleName(form.TranslateText(TextSearchProgress));
  const std::pair<QLabel*, QLabel*> values[] = {
      {form.Label6, form.lblRestoredCount}, {form.Label3, form.lblElapsedTime}, {form.Label5, form.lblStatus}};
  for (const auto& [caption, value] : values) {
    caption->setBuddy(value);
    value->setAccessibleName(CaptionAsName(caption->text()));
  }
}

}  // namespace fennolux
