// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HelpText.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

#include "ui/uMainForm.h"

namespace fennolux {

// The text is three numbered steps, a blank line, the advice heading, then four bulleted advices;
// fill translates a wording first and then puts the value at %1, so a translation must keep %1.
QString HelpText(const TfrmMain& form) {
  const auto fill = [&form](const char* wording, const QString& value) {
    return form.TranslateText(wording).replace("%1", value);
  };
  // Takes the Settings page's title as its tab shows it now, so the advice names the page in the
  // window's current language.
  const QString settingsPage = form.PageControl1->tabText(form.PageControl1->indexOf(form.TabSheet2));
  QString text = form.TranslateText(TextHelpStepDrive) + "\n" + fill(TextHelpStepFind, form.btnRecover->text()) + "\n" +
                 form.TranslateText(TextHelpStepFolder) + "\n\n" + form.TranslateText(TextHelpAdvice);
  for (const QString& advice : {form.TranslateText(TextHelpStopUsing), form.TranslateText(TextHelpJpegOnly),
                                form.TranslateText(TextHelpWholeDrive), fill(TextHelpFilter, settingsPage)}) {
    text += QString::fromUtf8("\n\u2022 ") + advice;
  }
  return text;
}

void InstallKeys(TfrmMain& form) {
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), &form);
  QObject::connect(help, &QShortcut::activated, &form, [&form] {
    // The text is built at each press, so it follows the language and the recover button's caption
    // in force at that moment.
    form.MessageBoxes().Inform(&form, form.TranslateText(TextHelpCaption), HelpText(form));
  });
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &form);
  QObject::connect(quit, &QShortcut::activated, &form, &QWidget::close);
  // Outside a dialog a push button takes Enter only when it is an auto-default button.
  for (QPushButton* button : form.findChildren<QPushButton*>()) button->setAutoDefault(true);
}

}  // namespace fennolux
