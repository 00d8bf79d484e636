// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AccessibleNames.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

#include "ui/PictureGallery.h"
#include "ui/uMainForm.h"

namespace fennolux {
namespace {

// A control whose name is a caption and whose text is a value: the value is offered as
// read-only text, where screen readers on Linux look for what a control shows beside its name.
class TNamedValue : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  TNamedValue(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
  virtual QString Value() const = 0;

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return Value();
    const QString text = QAccessibleWidget::text(kind);
    // Nobody has named it: the value names it, as Qt would.
    if (kind == QAccessible::Name && text.isEmpty()) return Value();
    return text;
  }
  QString text(int startOffset, int endOffset) const override {
    const QString value = Value();
    startOffset = std::clamp(startOffset, 0, static_cast<int>(value.size()));
    endOffset = endOffset < 0 ? static_cast<int>(value.size()) : std::clamp(endOffset, startOffset, static_cast<int>(value.size()));
    return value.mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(Value().size()); }
  void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }
};

// A combo box named as any other control: by its accessible name, else by the label whose
// buddy it is; the entry it shows is its value. Qt's own combo box on Linux gives the shown
// entry as the name, so a screen reader would announce a drive without saying what it is for.
class TNamedComboBox final : public TNamedValue {
 public:
  explicit TNamedComboBox(QComboBox* box) : TNamedValue(box, QAccessible::ComboBox) {}

  QString Value() const override { return Box()->currentText(); }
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
// value, also as its description for readers that speak only name and description.
class TValueLabel final : public TNamedValue {
 public:
  explicit TValueLabel(QLabel* label) : TNamedValue(label, QAccessible::StaticText) {}

  QString Value() const override { return static_cast<QLabel*>(object())->text().trimmed(); }
  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Description ? Value() : TNamedValue::text(kind);
  }
  using TNamedValue::text;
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
  // The grid holds the pictures the count counts.
  form.lstPictures->setAccessibleName(CaptionAsName(form.Label6->text()));
}

}  // namespace fennolux
