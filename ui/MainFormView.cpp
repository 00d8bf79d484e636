// SPDX-License-Identifier: GPL-3.0-or-later
// The window as the recovery controller sees it: what it shows of a run, and the Recovery
// page's free area (the filter notice, the result and the pictures as they come back).
#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/PictureGallery.h"
#include "ui/RecoveryControllerUnit.h"
#include "ui/uMainForm.h"

namespace fennolux {
namespace {

const QColor NoticeTextColour(128, 64, 0);  // 6:1 on the page's light grey
constexpr int AreaTop = 182;                // below the design's result columns

// Calls `placed` whenever the watched widget changes its size.
class TResizeWatch final : public QObject {
 public:
  TResizeWatch(QWidget* watched, std::function<void()> placed) : QObject(watched), Placed(std::move(placed)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) Placed();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> Placed;
};

}  // namespace

void TfrmMain::BuildPicturesArea() {
  pnlPictures = new QWidget(TabSheet1);
  pnlPictures->setObjectName("pnlPictures");
  auto* layout = new QVBoxLayout(pnlPictures);
  layout->setContentsMargins(3, 0, 3, 3);
  layout->setSpacing(4);

  lblFilterNotice = new QLabel(pnlPictures);
  lblFilterNotice->setObjectName("lblFilterNotice");
  lblFilterNotice->setWordWrap(true);
  QPalette notice = lblFilterNotice->palette();
  notice.setColor(QPalette::WindowText, NoticeTextColour);
  lblFilterNotice->setPalette(notice);
  lblFilterNotice->hide();
  layout->addWidget(lblFilterNotice);

  pnlResult = new QFrame(pnlPictures);
  pnlResult->setObjectName("pnlResult");
  pnlResult->setFrameShape(QFrame::StyledPanel);
  auto* result = new QGridLayout(pnlResult);
  result->setContentsMargins(6, 4, 6, 4);
  result->setHorizontalSpacing(8);
  result->setVerticalSpacing(2);
  lblResultHeadline = new QLabel(pnlResult);
  lblResultHeadline->setObjectName("lblResultHeadline");
  QFont bold = lblResultHeadline->font();
  bold.setBold(true);
  lblResultHeadline->setFont(bold);
  lblResultDetails = new QLabel(pnlResult);
  lblResultDetails->setObjectName("lblResultDetails");
  lblResultDetails->setWordWrap(true);
  btnOpenFolder = new QPushButton(pnlResult);
  btnOpenFolder->setObjectName("btnOpenFolder");
  btnOpenFolder->setText(TextOpenFolder);
  result->addWidget(lblResultHeadline, 0, 0);
  result->addWidget(btnOpenFolder, 0, 1, Qt::AlignRight | Qt::AlignTop);
  result->addWidget(lblResultDetails, 1, 0, 1, 2);
  result->setColumnStretch(0, 1);
  pnlResult->hide();
  layout->addWidget(pnlResult);

  lstPictures = new TPictureGallery(pnlPictures);
  lstPictures->setObjectName("lstPictures");
  lstPictures->OpenPicture = [this](const QString& path) {
    // xdg-open shows a file in its viewer as it shows a folder in the file manager.
    SystemActions().OpenFolder(path.toStdString());
  };
  layout->addWidget(lstPictures, 1);

  QObject::connect(btnOpenFolder, &QPushButton::clicked, this, [this] {
    if (!ResultFolder.isEmpty()) SystemActions().OpenFolder(ResultFolder.toStdString());
  });
  new TResizeWatch(TabSheet1, [this] { PlacePicturesArea(); });
  PlacePicturesArea();
}

void TfrmMain::PlacePicturesArea() {
  // The design's controls keep their places; whatever the page has below them is ours.
  pnlPictures->setGeometry(0, AreaTop, TabSheet1->width(), std::max(0, TabSheet1->height() - AreaTop));
}

bool TfrmMain::CameraFilterChosen() const { return chkCam->isChecked(); }
bool TfrmMain::SoftwareFilterChosen() const { return chkApp->isChecked(); }
bool TfrmMain::ShutdownChosen() const { return chkShutdown->isChecked(); }

void TfrmMain::ShowRecoverButton(const QString& caption, bool enabled) {
  btnRecover->setText(caption);
  btnRecover->setEnabled(enabled);
}

bool TfrmMain::RecoverButtonEnabled() const { return btnRecover->isEnabled(); }

void TfrmMain::ShowStatus(const QString& text) {
  lblStatus->setText(text);
  // At least 88 pixels wide, wider for a longer text; the row keeps its height.
  lblStatus->resize(std::max(lblStatus->sizeHint().width(), 88), 18);
}

void TfrmMain::ShowStatusLine(const QString& text) { sbMain->SetPanelText(1, text); }
void TfrmMain::ShowStatusDetail(const QString& text) { lblStatus->setToolTip(text); }
void TfrmMain::ShowCount(uint32_t pictures) { lblRestoredCount->setText(QString::number(pictures) + " "); }
void TfrmMain::ShowTimeLeft(const QString& text) { lblElapsedTime->setText(text); }
void TfrmMain::ShowProgress(int position) { pbMainProgress->setValue(position); }
int TfrmMain::ShownProgress() const { return pbMainProgress->value(); }

void TfrmMain::ShowFilterNotice(const QString& text) {
  lblFilterNotice->setText(text);
  lblFilterNotice->setVisible(!text.isEmpty());
}

void TfrmMain::ClearRunResult() {
  pnlResult->hide();
  ResultFolder.clear();
  lstPictures->Clear();
  // The run reads from now on: the grid must not slow it down.
  lstPictures->Pictures().SetGentle(true);
}

void TfrmMain::AddPicture(const QString& path) { lstPictures->Append(path); }

void TfrmMain::ShowRunResult(const TRunResultView& result) {
  lstPictures->Pictures().Flush();
  lstPictures->Pictures().SetGentle(false);
  lblResultHeadline->setText(result.Headline);
  QStringList lines = result.Details;
  for (const QString& advice : result.Advice) lines << QString::fromUtf8("\u2022 ") + advice;
  lblResultDetails->setText(lines.join('\n'));
  ResultFolder = result.Folder;
  btnOpenFolder->setText(TranslateText(TextOpenFolder));
  btnOpenFolder->setVisible(!result.Folder.isEmpty());
  pnlResult->show();
}

void TfrmMain::CloseSoon() {
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

}  // namespace fennolux
