// SPDX-License-Identifier: GPL-3.0-or-later
#include <future>
#include <mutex>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "tests/ui/WindowFixture.h"
#include "ui/RecoveryControllerUnit.h"

namespace fennolux::test {
namespace {

using MainForm = WindowTest;

// Every drive gets the label "CARD", which the box shows after the name, as in "[sdz:] CARD ".
TDriveItem Drive(const char* path, const char* name, TDriveKind kind) {
  TDriveItem item;
  item.Path = path;
  item.Name = name;
  item.Label = "CARD";
  item.Kind = kind;
  item.Icon = DriveIconName(kind);
  item.Size = 8u << 20;
  return item;
}

TEST_F(MainForm, TheRecoverButtonWaitsForTheDriveListWhichSelectsItsFirstDrive) {
  std::promise<void> release;
  // The lister blocks on this future, so the window comes up while its drive list is still
  // pending. A shared_future is copyable and so fits into the lambda.
  std::shared_future<void> released = release.get_future().share();
  Services.ListDrives = [released] {
    released.wait();
    return std::vector<TDriveItem>{Drive("/dev/sdz", "sdz", TDriveKind::UsbDrive),
                                   Drive("/dev/mmcblk9", "mmcblk9", TDriveKind::FlashCard)};
  };
  // Constructed and shown directly while the lister is still blocked.
  Form = std::make_unique<TfrmMain>(Services);
  Form->show();
  // A condition that never holds turns this into a pause of up to 100 ms before the pending state
  // is checked.
  WaitUntil([] { return false; }, 100);
  EXPECT_FALSE(Form->btnRecover->isEnabled());
  EXPECT_EQ(Form->cbbRecoverDrive->count(), 0);

  release.set_value();
  ASSERT_TRUE(WaitUntil([this] { return Form->btnRecover->isEnabled(); }));
  // Three entries: the two drives plus the image-file entry.
  ASSERT_EQ(Form->cbbRecoverDrive->count(), 3);
  EXPECT_EQ(Form->cbbRecoverDrive->currentIndex(), 0);
  EXPECT_EQ(Form->SelectedSource(), "/dev/sdz");
  EXPECT_TRUE(Form->cbbRecoverDrive->itemText(0).startsWith("[sdz:] CARD "));
  EXPECT_FALSE(Form->cbbRecoverDrive->itemIcon(1).isNull());
  EXPECT_EQ(Form->cbbRecoverDrive->itemText(2), "Disk image file...");
}

TEST_F(MainForm, AnEmptyDriveListSelectsNothingAndStillEnablesTheButtonWhichThenDoesNothing) {
  MakeWindow();
  // With no drives listed, the box has no current index (-1), yet the button is enabled.
  EXPECT_EQ(Form->cbbRecoverDrive->currentIndex(), -1);
  EXPECT_TRUE(Form->btnRecover->isEnabled());
  // Clicking with nothing selected must open no folder dialog and must leave the button's text
  // unchanged.
  ClickRecover();
  EXPECT_TRUE(Dialogs.FolderTitles.empty());
  EXPECT_EQ(Form->btnRecover->text(), "Find my Pictures");
}

TEST_F(MainForm, StartsWithTheEnglishPacksTextsAndTheVersionFromItsOwnResource) {
  MakeWindow();
  EXPECT_EQ(Form->windowTitle(), "Fennolux");
  EXPECT_EQ(Form->size(), QSize(717, 456));
  EXPECT_EQ(Form->lblVersion->text(), "Version 1.4.0.0 Beta");
  EXPECT_EQ(Form->PageControl1->currentWidget(), Form->TabSheet1);
  EXPECT_EQ(Form->PageControl1->tabText(0), "Recovery");  // the pack's caption, not the design's "Recover"
  EXPECT_EQ(Form->Label6->text(), "Pictures found:");
  EXPECT_EQ(Form->btnRecover->text(), "Find my Pictures");
  EXPECT_EQ(Form->sbMain->Panels[1].Text, "Ready!");
  // The language packs find every control by its design name.
  for (const char* name : {"Panel1", "cbb1", "PageControl1", "cbbRecoverDrive", "btnRecover", "chkShutdown", "chkCam",
                           "chkApp", "lblStatus", "lblElapsedTime", "lblRestoredCount", "lbl3", "btn2", "sbMain",
                           "pbMainProgress", "GroupBox1", "Label9", "TabSheet5"}) {
    EXPECT_NE(Form->findChild<QWidget*>(name), nullptr) << name;
  }
}

TEST_F(MainForm, TheProgressBarCoversStatusPanelZeroAndThePanelFollowsItsText) {
  MakeWindow();
  const auto check = [this](const char* when) {
    Form->sbMain->grab();  // paints, as a screen would
    Form->sbMain->grab();  // a panel that changed width paints once more
    const QRect panel = Form->sbMain->PanelRect(0);
    EXPECT_EQ(Form->pbMainProgress->parentWidget(), Form->sbMain) << when;
    // The progress bar fills panel 0 except for its last pixel column.
    EXPECT_EQ(Form->pbMainProgress->geometry(), QRect(panel.left(), panel.top(), panel.width() - 1, panel.height()))
        << when;
    QFont font(Form->font().family());
    font.setPixelSize(Form->font().pixelSize());
    const int textWidth = QFontMetrics(font, Form->sbMain).horizontalAdvance(Form->sbMain->Panels[1].Text);
    // The text panel is 1.5 times the text's width in the form's font family at its pixel size,
    // truncated; for example, 41 px of text gives 61.
    EXPECT_EQ(Form->sbMain->Panels[1].Width, static_cast<int>(textWidth * 1.5)) << when;
    // The status bar is a 19 px strip along the bottom, as wide as the form.
    EXPECT_EQ(Form->sbMain->geometry(), QRect(0, Form->height() - 19, Form->width(), 19)) << when;
    // The page control keeps its margins to all four edges.
    EXPECT_EQ(Form->PageControl1->geometry(), QRect(6, 50, Form->width() - 12, Form->height() - 74)) << when;
  };
  check("at start");
  const int readyWidth = Form->sbMain->Panels[1].Width;
  Form->resize(1000, 700);
  ASSERT_TRUE(WaitUntil([this] { return Form->size() == QSize(1000, 700); }));
  check("after a resize");
  Form->Controller().UpdateStatus("Aborting recovery operation...");
  check("with a longer text");
  // The longer status text must widen the text panel compared with "Ready!".
  EXPECT_GT(Form->sbMain->Panels[1].Width, readyWidth);
}

TEST_F(MainForm, TheFilterBoxesAreStoredWhenClickedAndRestoredAtTheNextStart) {
  MakeWindow();
  // Clicking stores the box's state; the second window must restore chkCam checked and chkApp
  // unchecked.
  Form->chkCam->click();
  Form.reset();
  MakeWindow();
  EXPECT_TRUE(Form->chkCam->isChecked());
  EXPECT_FALSE(Form->chkApp->isChecked());
}

TEST_F(MainForm, ADiskImageChosenThroughTheLastItemIsAddedOnceAndSelected) {
  MakeWindow();
  const auto card = WriteCard({});
  ChooseImage(card);
  // The image's entry comes first because no drives are listed, followed by the image-file entry.
  ASSERT_EQ(Form->cbbRecoverDrive->count(), 2);
  EXPECT_EQ(Form->cbbRecoverDrive->currentIndex(), 0);
  EXPECT_EQ(Form->SelectedSource().toStdString(), card.string());
  EXPECT_TRUE(Form->cbbRecoverDrive->currentText().startsWith("[card.img]"));
  // Choosing the same file again must neither add a second entry nor change the selection.
  ChooseImage(card);
  EXPECT_EQ(Form->cbbRecoverDrive->count(), 2);
  EXPECT_EQ(Form->cbbRecoverDrive->currentIndex(), 0);
  // Cancelling the file dialog keeps the drive chosen before.
  const int last = Form->cbbRecoverDrive->count() - 1;
  Form->cbbRecoverDrive->setCurrentIndex(last);
  Form->cbbRecoverDriveSelect(last);
  EXPECT_EQ(Form->cbbRecoverDrive->currentIndex(), 0);
}

TEST_F(MainForm, TheListFollowsDrivesThatComeAndGoKeepingTheChoiceButNeverDuringARun) {
  std::mutex lock;
  std::vector<TDriveItem> drives{Drive("/dev/sdz", "sdz", TDriveKind::UsbDrive),
                                 Drive("/dev/mmcblk9", "mmcblk9", TDriveKind::FlashCard)};
  std::string signature = "1";
  Services.ListDrives = [&] {
    std::lock_guard guard(lock);
    return drives;
  };
  // A changed signature tells the window the drives changed, and the window polls it every 20 ms.
  Services.DriveSignature = [&] { return signature; };
  Services.DriveWatchInterval = 20;
  MakeWindow();
  const auto card = WriteCard({});
  ChooseImage(card);
  // Selects mmcblk9 so the test can see the choice kept across the reread.
  Form->cbbRecoverDrive->setCurrentIndex(1);
  const auto firstText = [this] { return Form->cbbRecoverDrive->itemText(0); };

  {
    std::lock_guard guard(lock);
    drives[0] = Drive("/dev/sdy", "sdy", TDriveKind::UsbDrive);
  }
  signature = "2";
  ASSERT_TRUE(WaitUntil([&] { return firstText().startsWith("[sdy:]"); }));
  EXPECT_EQ(Form->SelectedSource(), "/dev/mmcblk9");
  EXPECT_EQ(Form->cbbRecoverDrive->itemData(2, TfrmMain::SourcePathRole).toString().toStdString(), card.string());
  // Four entries: two drives, the chosen image at index 2, and the image-file entry.
  EXPECT_EQ(Form->cbbRecoverDrive->count(), 4);

  // During a run the box stays as it is; the new list comes once the run has ended.
  Form->cbbRecoverDrive->setCurrentIndex(2);
  // The output folder the dialog will return; the run then holds until Gate opens.
  Dialogs.Folders = {QString::fromStdString(Output.string())};
  ClickRecover();
  ASSERT_TRUE(Form->Controller().RunActive());
  {
    std::lock_guard guard(lock);
    drives = {Drive("/dev/sdx", "sdx", TDriveKind::UsbDrive)};
  }
  signature = "3";
  // 200 ms with a new signature during the run, after which the box must still show the old list.
  WaitUntil([] { return false; }, 200);
  EXPECT_TRUE(firstText().startsWith("[sdy:]"));
  // Letting the run end must bring in the pending list, keep the selected image and leave three
  // entries.
  Gate->Open();
  ASSERT_TRUE(WaitForRunEnd());
  ASSERT_TRUE(WaitUntil([&] { return firstText().startsWith("[sdx:]"); }));
  EXPECT_EQ(Form->SelectedSource().toStdString(), card.string());
  EXPECT_EQ(Form->cbbRecoverDrive->count(), 3);
  Form.reset();  // before the drive list the window reads goes out of scope
}

TEST_F(MainForm, ADriveThatComesOrGoesWhileTheListIsOpenWaitsForItToCloseSoNoClickLandsOnAnotherDrive) {
  std::mutex lock;
  std::vector<TDriveItem> drives{Drive("/dev/sdz", "sdz", TDriveKind::UsbDrive),
                                 Drive("/dev/mmcblk9", "mmcblk9", TDriveKind::FlashCard)};
  int listed = 0;
  std::string signature = "1";
  Services.ListDrives = [&] {
    std::lock_guard guard(lock);
    ++listed;
    return drives;
  };
  Services.DriveSignature = [&] { return signature; };
  Services.DriveWatchInterval = 20;
  MakeWindow();
  const auto listedTimes = [&] {
    std::lock_guard guard(lock);
    return listed;
  };
  const auto texts = [this] {
    std::vector<std::string> all;
    for (int i = 0; i < Form->cbbRecoverDrive->count(); ++i) all.push_back(Form->cbbRecoverDrive->itemText(i).toStdString());
    return all;
  };
  // Waits for the first list: two drives plus the image-file entry.
  ASSERT_TRUE(WaitUntil([&] { return Form->cbbRecoverDrive->count() == 3; }));
  Form->cbbRecoverDrive->setCurrentIndex(1);
  const std::vector<std::string> before = texts();
  Form->cbbRecoverDrive->showPopup();
  ASSERT_TRUE(Form->cbbRecoverDrive->view()->isVisible());

  {
    std::lock_guard guard(lock);
    drives.insert(drives.begin(), Drive("/dev/sdy", "sdy", TDriveKind::UsbDrive));
  }
  signature = "2";
  // The new signature must trigger a second read while the popup is still open.
  ASSERT_TRUE(WaitUntil([&] { return listedTimes() >= 2; }));
  // The window reads the list again only once it has taken the one before: a third read
  // means the new list has arrived.
  signature = "3";
  ASSERT_TRUE(WaitUntil([&] { return listedTimes() >= 3; }));
  // Even after that read the open list keeps its entries and its selection, so a click lands on
  // the drive the user saw.
  EXPECT_EQ(texts(), before);
  EXPECT_EQ(Form->SelectedSource(), "/dev/mmcblk9");

  Form->cbbRecoverDrive->hidePopup();
  // Closing the popup lets the waiting list in: sdy now comes first, and mmcblk9 stays selected.
  ASSERT_TRUE(WaitUntil([&] { return Form->cbbRecoverDrive->count() == 4; }));
  EXPECT_TRUE(Form->cbbRecoverDrive->itemText(0).startsWith("[sdy:]"));
  EXPECT_EQ(Form->SelectedSource(), "/dev/mmcblk9");
  Form.reset();  // before the drive list the window reads goes out of scope
}

TEST_F(MainForm, TheWebLinkOpensTheVendorsSite) {
  std::vector<QUrl> opened;
  Services.OpenUrl = [&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  MakeWindow();
  Form->PageControl1->setCurrentWidget(Form->TabSheet5);
  // The click is expected to open exactly one URL, and that URL must be the label's own text.
  QTest::mouseClick(Form->lbl3, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(), "http://tarnwick.example/");
  EXPECT_EQ(Form->lbl3->text(), opened[0].toString());
}

}  // namespace
}  // namespace fennolux::test
