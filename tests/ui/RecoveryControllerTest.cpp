// SPDX-License-Identifier: GPL-3.0-or-later
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QFrame>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "common/OsError.h"
#include "common/StringTable.h"
#include "app/DeviceOpener.h"
#include "platform/DeviceAccessUnit.h"
#include "platform/SettingsUnit.h"
#include "tests/support/MemoryVolume.h"
#include "tests/support/PictureBytes.h"
#include "tests/ui/WindowFixture.h"
#include "ui/PictureGallery.h"
#include "ui/RecoveryControllerUnit.h"

namespace fennolux::test {
namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecoveryFromTheWindow : public WindowTest {
 protected:
  // A mixed card: camera pictures and pictures that name no maker.
  void SetUp() override {
    WindowTest::SetUp();
    for (uint32_t i = 0; i < 12; ++i) {
      Pictures.push_back(i % 3 == 0 ? PictureMadeBy("Canon", i) : MakePicture({.EntropyBytes = 6000u + i * 300u, .Seed = 40u + i}));
    }
    Card = WriteCard(Pictures);
  }
  // The window with the card chosen and the output folder ready to be picked.
  void StartRun() {
    MakeWindow();
    ChooseImage(Card);
    Dialogs.Folders.push_back(QString::fromStdString(Output.string()));
    ClickRecover();
  }
  std::vector<std::vector<uint8_t>> Saved() const {
    std::vector<std::vector<uint8_t>> saved;
    for (size_t n = 1; std::filesystem::exists(Output / (std::to_string(n) + ".jpg")); ++n) {
      saved.push_back(ReadFile(Output / (std::to_string(n) + ".jpg")));
    }
    return saved;
  }
  std::vector<std::vector<uint8_t>> Pictures;
  std::filesystem::path Card;
};

TEST_F(RecoveryFromTheWindow, AWholeRunOnACardImageSavesEveryPictureAndOpensTheFolder) {
  StartRun();
  // Before the run's first call: the cancel role and the estimate's first text.
  EXPECT_EQ(Form->btnRecover->text(), "Cancel");
  EXPECT_TRUE(Form->btnRecover->isEnabled());
  EXPECT_EQ(Form->lblElapsedTime->text(), "Estimating...");
  EXPECT_EQ(Dialogs.FolderTitles.at(0), "Select a folder to save the restored images.");
  ASSERT_TRUE(WaitUntil([this] { return Status() == "Recovering..."; }));
  EXPECT_TRUE(Form->Controller().RecoveryRunning());
  EXPECT_EQ(Form->sbMain->Panels[1].Text, "Recovering...");

  Gate->Open();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Status(), "Recovery completed");
  EXPECT_EQ(Form->lblRestoredCount->text(), "12 ");
  EXPECT_EQ(Form->pbMainProgress->value(), 100);
  EXPECT_EQ(Form->btnRecover->text(), "Find my Pictures");
  EXPECT_TRUE(Form->btnRecover->isEnabled());
  EXPECT_FALSE(Form->Controller().RecoveryRunning());
  EXPECT_EQ(Saved(), Pictures);
  ASSERT_EQ(Actions.OpenedFolders.size(), 1u);
  EXPECT_EQ(Actions.OpenedFolders[0], Output);
  EXPECT_EQ(Actions.PowerOffs, 0);
  EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(RecoveryFromTheWindow, WithTheCameraBoxOnlyCameraPicturesAreSaved) {
  Services.VolumeOpener = {};  // the window's own: by path, udisks2 for a drive refused
  MakeWindow();
  Form->chkCam->setChecked(true);
  ChooseImage(Card);
  Dialogs.Folders.push_back(QString::fromStdString(Output.string()));
  Gate->Open();
  ClickRecover();
  ASSERT_TRUE(WaitForRunEnd());
  std::vector<std::vector<uint8_t>> cameraPictures;
  for (size_t i = 0; i < Pictures.size(); i += 3) cameraPictures.push_back(Pictures[i]);
  EXPECT_EQ(Saved(), cameraPictures);
  EXPECT_EQ(Form->lblRestoredCount->text(), "4 ");
}

TEST_F(RecoveryFromTheWindow, CancelGivesTheButtonBackAtOnceAndKeepsItOffUntilTheRunHasStopped) {
  StartRun();
  ASSERT_TRUE(WaitUntil([this] { return Status() == "Recovering..."; }));
  ClickRecover();
  EXPECT_EQ(Form->btnRecover->text(), "Find my Pictures");
  EXPECT_FALSE(Form->btnRecover->isEnabled());
  EXPECT_EQ(Status(), "Aborting recovery operation...");
  // Still winding down: a click now must not start a second run.
  ClickRecover();
  EXPECT_EQ(Dialogs.FolderTitles.size(), 1u);

  Gate->Open();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Status(), "Operation aborted.");
  // The line says the pictures saved so far are kept, and where; the estimate is gone.
  EXPECT_EQ(Form->sbMain->Panels[1].Text, QString("Stopped. Pictures kept: %1, in %2")
                                              .arg(Saved().size())
                                              .arg(QString::fromStdString(Output.string())));
  EXPECT_NE(Form->lblElapsedTime->text(), "Estimating...");
  EXPECT_TRUE(Form->btnRecover->isEnabled());
  EXPECT_EQ(Form->btnRecover->text(), "Find my Pictures");
  EXPECT_TRUE(Actions.OpenedFolders.empty());
  EXPECT_EQ(Actions.PowerOffs, 0);
}

TEST_F(RecoveryFromTheWindow, ClosingDuringARunStopsItWaitsForItThenClosesAndWritesTheSettings) {
  StartRun();
  ASSERT_TRUE(WaitUntil([this] { return Status() == "Recovering..."; }));
  EXPECT_FALSE(Form->close());
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(Status(), "Aborting recovery operation...");
  // The language choice was written at start; the write at the end shows once that file is gone.
  std::filesystem::remove(Work / "settings.ini");

  Gate->Open();
  ASSERT_TRUE(WaitUntil([this] { return !Form->isVisible(); }));
  EXPECT_FALSE(Form->Controller().RunActive());
  // Every file that was saved is one of the card's pictures, whole.
  const std::set<std::vector<uint8_t>> planted(Pictures.begin(), Pictures.end());
  for (const auto& entry : std::filesystem::directory_iterator(Output)) {
    EXPECT_TRUE(planted.count(ReadFile(entry.path())) == 1) << entry.path();
  }
  Form.reset();
  EXPECT_TRUE(std::filesystem::exists(Work / "settings.ini"));
}

TEST_F(RecoveryFromTheWindow, TerminateAppClosesAtOnceWithoutARunAndAfterTheRunHasStoppedWithOne) {
  MakeWindow();
  Form->TerminateApp();
  EXPECT_FALSE(Form->isVisible());
  Form.reset();
  EXPECT_TRUE(std::filesystem::exists(Work / "settings.ini"));
  std::filesystem::remove(Work / "settings.ini");

  StartRun();
  ASSERT_TRUE(WaitUntil([this] { return Status() == "Recovering..."; }));
  Form->TerminateApp();
  EXPECT_TRUE(Form->isVisible());
  EXPECT_TRUE(Form->Controller().RunActive());
  EXPECT_EQ(Status(), "Aborting recovery operation...");
  EXPECT_FALSE(Form->btnRecover->isEnabled());
  Gate->Open();
  ASSERT_TRUE(WaitUntil([this] { return !Form->isVisible(); }));
  EXPECT_FALSE(Form->Controller().RunActive());
  EXPECT_EQ(Status(), "Operation aborted.");
  Form.reset();
  EXPECT_TRUE(std::filesystem::exists(Work / "settings.ini"));
}

TEST_F(RecoveryFromTheWindow, TheShutdownBoxChangedDuringARunPowersOffInsteadOfOpeningTheFolder) {
  StartRun();
  ASSERT_TRUE(WaitUntil([this] { return Status() == "Recovering..."; }));
  EXPECT_FALSE(Form->Controller().ShutdownWhenDone());
  Form->chkShutdown->click();
  EXPECT_TRUE(Form->Controller().ShutdownWhenDone());
  Gate->Open();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Actions.PowerOffs, 1);
  EXPECT_TRUE(Actions.OpenedFolders.empty());
}

TEST_F(RecoveryFromTheWindow, AFolderOnTheSourceIsRefusedAndOkLetsTheUserPickAgain) {
  const QString onSource = QString::fromStdString((Work / "on-card").string());
  Services.CheckInputs = [onSource](const std::string& source, const std::filesystem::path& output, TSourceAccess access) {
    if (QString::fromStdString(output.string()) == onSource) return TInputCheck{TInputProblem::OutputOnSource, output.string(), 0};
    return CheckRunInputs(source, output, access);
  };
  MakeWindow();
  ChooseImage(Card);

  // Cancel gives up: nothing starts.
  Dialogs.Folders = {onSource};
  Boxes.Answers = {false};
  ClickRecover();
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_TRUE(Boxes.Shown[0].OkCancel);
  EXPECT_EQ(Boxes.Shown[0].Caption, "Important notice.");
  EXPECT_EQ(Boxes.Shown[0].Text,
            "Please select a folder on a different drive!\r\nYou can't save the files to the same drive they get "
            "recovered from.");
  EXPECT_FALSE(Form->Controller().RunActive());
  EXPECT_EQ(Form->btnRecover->text(), "Find my Pictures");
  EXPECT_TRUE(Form->btnRecover->isEnabled());

  // OK asks for a folder again; a good one starts the run.
  Dialogs.Folders = {onSource, QString::fromStdString(Output.string())};
  Boxes.Answers = {true};
  ClickRecover();
  EXPECT_EQ(Boxes.Shown.size(), 2u);
  EXPECT_EQ(Dialogs.FolderTitles.size(), 3u);
  EXPECT_TRUE(Form->Controller().RunActive());
  EXPECT_EQ(Form->btnRecover->text(), "Cancel");
  Gate->Open();
  ASSERT_TRUE(WaitForRunEnd());
}

TEST_F(RecoveryFromTheWindow, ASourceThatCannotBeOpenedShowsTheNoticeOnceAndEndsFailedNotCancelled) {
  Services.VolumeOpener = [](const std::string&, TVolumeInfo& info) {
    info.OsError = 5;
    return TOpenResult::OpenFailed;
  };
  StartRun();
  ASSERT_TRUE(WaitForRunEnd());
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_EQ(Boxes.Shown[0].Text.toStdString(), "Please check the disk. The drive can't be read! (" + OsErrorText(5) + ")");
  // A drive the user may not read is a failure with its reason, never a cancel.
  EXPECT_EQ(Status(), "Recovery failed");
  EXPECT_EQ(Form->sbMain->Panels[1].Text, "Recovery failed");
  EXPECT_EQ(Form->pbMainProgress->value(), 0);
  EXPECT_TRUE(Form->btnRecover->isEnabled());
  EXPECT_TRUE(Actions.OpenedFolders.empty());
}

TEST_F(RecoveryFromTheWindow, ADriveThatUdisksCannotOpenEitherIsExplainedWithHowToGetAccess) {
  // The command line's opener as a drive the user may not read meets it: refused by path,
  // and no desktop service on the bus to ask instead.
  const std::string noBus = "unix:path=" + (Work / "no-bus").string();
  Services.VolumeOpener = [noBus](const std::string& source, TVolumeInfo& info) {
    return OpenVolumeThroughUdisks(source, info, noBus);
  };
  MakeWindow();
  // The texts go through the window's translation, the advice with the drive filled in.
  const auto entry = [](std::string_view english, const char* translated) {
    return TIniEntry{QString::fromUtf8(english.data(), static_cast<qsizetype>(english.size())).toStdU16String(),
                     QString::fromUtf8(translated).toStdU16String()};
  };
  Form->StringTable.Replace(TStringTable({entry(TRecovery::TextCantRead, "Drive unreadable."),
                                          entry(TextNoDeviceService, "No service opens %1; use sudo.")}));
  ChooseImage(Card);
  Dialogs.Folders.push_back(QString::fromStdString(Output.string()));
  ClickRecover();
  ASSERT_TRUE(WaitForRunEnd());
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_EQ(Boxes.Shown[0].Caption, "Important notice.");
  EXPECT_EQ(Boxes.Shown[0].Text.toStdString(),
            "Drive unreadable. (" + OsErrorText(EACCES) + ")\n\nNo service opens " + Card.string() + "; use sudo.");
  EXPECT_EQ(Form->lblStatus->toolTip(), Boxes.Shown[0].Text);
  EXPECT_FALSE(Form->Controller().RunActive());
  EXPECT_TRUE(Form->btnRecover->isEnabled());
  EXPECT_EQ(Form->btnRecover->text(), "Find my Pictures");
  EXPECT_TRUE(Actions.OpenedFolders.empty());
  EXPECT_TRUE(std::filesystem::is_empty(Output));
}

TEST_F(RecoveryFromTheWindow, ASourceTheUserMayNotReadIsExplainedAndNothingStarts) {
  Services.CheckInputs = [](const std::string& source, const std::filesystem::path&, TSourceAccess) {
    return TInputCheck{TInputProblem::SourceNotReadable, source, EACCES};
  };
  MakeWindow();
  ChooseImage(Card);
  Dialogs.Folders = {QString::fromStdString(Output.string())};
  ClickRecover();
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_FALSE(Boxes.Shown[0].OkCancel);
  const TInputCheck check{TInputProblem::SourceNotReadable, Card.string(), EACCES};
  EXPECT_EQ(Boxes.Shown[0].Text.toStdString(), InputProblemMessage(check));
  EXPECT_FALSE(Form->Controller().RunActive());
  EXPECT_TRUE(Form->btnRecover->isEnabled());
  EXPECT_EQ(Form->btnRecover->text(), "Find my Pictures");
}

TEST_F(RecoveryFromTheWindow, TheBarAndTheEstimateMoveWhileABlockIsStillBeingRead) {
  // A 48 MiB card in two 24 MiB blocks, of which the gate lets the first 16 MiB be read.
  // The run counts its first block (50 %) as soon as it starts on it; the bar shows what
  // has been searched of those 16 MiB, short of the block's 50 %.
  const std::filesystem::path big = Work / "big.img";
  std::ofstream(big, std::ios::binary).close();
  std::filesystem::resize_file(big, 48u << 20);  // zeros: nothing to carve
  Services.BlockSizeLimit = 24 << 20;
  Card = big;
  Gate->Allow(16u << 20);
  StartRun();
  ASSERT_TRUE(WaitUntil([this] {
    Form->Controller().tmrElapsedTimeTickerTimer();
    return Form->Controller().ProgressPercent() == 50 && Form->pbMainProgress->value() > 0;
  }));
  EXPECT_LE(Form->pbMainProgress->value(), 34);
  WaitUntil([] { return false; }, 1100);
  Form->Controller().tmrElapsedTimeTickerTimer();
  EXPECT_NE(Form->lblElapsedTime->text(), "Estimating...");
  Gate->Open();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Form->pbMainProgress->value(), 100);
}

// The same card as the image file, held in memory so its reads can fail on demand.
std::shared_ptr<TMemoryVolume> CardInMemory(const std::filesystem::path& card) {
  return std::make_shared<TMemoryVolume>(ReadFile(card));
}

TEST_F(RecoveryFromTheWindow, ACardPulledOutMidRunIsExplainedInAMessageBoxAndTheSavedPicturesAreShown) {
  auto volume = CardInMemory(Card);
  volume->FailureCode = ENODEV;
  const uint64_t half = volume->Bytes.size() / 2 / 512;
  for (uint64_t sector = half; sector <= volume->Bytes.size() / 512; ++sector) volume->BadSectors.insert(sector);
  Services.VolumeOpener = MemoryVolumeOpener(volume);
  StartRun();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Status(), "Recovery failed");
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_TRUE(Boxes.Shown[0].Text.startsWith("The drive was removed while it was being read")) << Boxes.Shown[0].Text.toStdString();
  EXPECT_EQ(Form->lblStatus->toolTip(), Boxes.Shown[0].Text);
  // The bar stays where the search stopped; the line says the failure and what was kept.
  EXPECT_GT(Form->pbMainProgress->value(), 0);
  EXPECT_LT(Form->pbMainProgress->value(), 100);
  EXPECT_FALSE(Saved().empty());
  EXPECT_EQ(Form->sbMain->Panels[1].Text, QString("Recovery failed. Pictures kept: %1, in %2")
                                              .arg(Saved().size())
                                              .arg(QString::fromStdString(Output.string())));
  EXPECT_EQ(Actions.OpenedFolders.size(), 1u);
  EXPECT_TRUE(Form->btnRecover->isEnabled());
}

TEST_F(RecoveryFromTheWindow, AreasThatCouldNotBeReadAreCountedInTheStatusBar) {
  auto volume = CardInMemory(Card);
  volume->BadSectors = {1, 2};  // in the noise before the first picture
  Services.VolumeOpener = MemoryVolumeOpener(volume);
  StartRun();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Status(), "Recovery completed");
  EXPECT_EQ(Form->sbMain->Panels[1].Text, "Pictures saved: 12, in " + QString::fromStdString(Output.string()) +
                                              " 1.0 KiB of the drive could not be read; the rest was searched.");
  EXPECT_EQ(Saved(), Pictures);
}

TEST_F(RecoveryFromTheWindow, InGermanEveryTextPutTogetherFromSeveralWordingsIsGermanThroughout) {
  // Each situation makes a fresh window started in German and gives what the user then reads.
  Services.Language.SystemLanguageName = [] { return QString("German"); };
  const std::string card = Card.string();
  const std::string out = Output.string();
  const auto openRefused = [](const std::string& source, TVolumeInfo& info) {
    info.OsError = EIO;
    info.Advice = {{TextDeviceServiceFailed, source}, {TextDeviceServiceSays, "Error opening device"}};
    return TOpenResult::OpenFailed;
  };
  const auto shownByRun = [this](TVolumeOpener opener) {
    Services.VolumeOpener = std::move(opener);
    StartRun();
    Gate->Open();
    if (!WaitForRunEnd() || Boxes.Shown.empty()) return QString("(no box)");
    EXPECT_EQ(Boxes.Shown.back().Caption, "Wichtiger Hinweis");
    return Boxes.Shown.back().Text;
  };
  struct TCase {
    const char* Situation;
    std::function<QString()> Shown;
    std::string Expected;
  };
  const TCase cases[] = {
      {"settings that cannot be saved",
       [this] {
         std::ofstream(Work / "blocker") << "a file where a folder should be";
         Services.SettingsPath = Work / "blocker" / "settings.ini";
         MakeWindow();
         Form->chkCam->click();
         return Boxes.Shown.empty() ? QString("(no box)") : Boxes.Shown.back().Text;
       },
       "Die Einstellungen konnten nicht in " + (Work / "blocker" / "settings.ini").string() + " (" +
           OsErrorText(ENOTDIR) +
           ") gespeichert werden. Ihre Auswahl gilt, bis Fennolux beendet wird; um sie zu behalten, geben Sie "
           "Speicherplatz frei oder machen Sie den Ordner beschreibbar."},
      {"an output folder refused with the system's words",
       [this] {
         Services.CheckInputs = [](const std::string&, const std::filesystem::path& output, TSourceAccess) {
           return TInputCheck{TInputProblem::OutputNotWritable, output.string(), EROFS};
         };
         StartRun();
         return Boxes.Shown.empty() ? QString("(no box)") : Boxes.Shown.back().Text;
       },
       "In den Zielordner " + out +
           " darf nicht geschrieben werden. Wählen Sie einen Ordner, in den Sie schreiben dürfen. Das System meldet: " +
           OsErrorText(EROFS) + "."},
      {"a drive the desktop service could not open, with its own words",
       [&] { return shownByRun(openRefused); },
       "Bitte prüfen Sie den Datenträger. Das Laufwerk kann nicht gelesen werden! (" + OsErrorText(EIO) +
           ")\n\nDer Desktop-Dienst (udisks2) konnte " + card +
           " nicht öffnen. Prüfen Sie das Laufwerk oder starten Sie das Programm mit sudo. udisks2 meldet: Error "
           "opening device"},
      {"a card pulled out mid-run",
       [&] {
         auto volume = CardInMemory(Card);
         volume->FailureCode = ENODEV;
         for (uint64_t sector = volume->Bytes.size() / 1024; sector <= volume->Bytes.size() / 512; ++sector) {
           volume->BadSectors.insert(sector);
         }
         return shownByRun(MemoryVolumeOpener(volume));
       },
       "Das Laufwerk wurde während des Lesens entfernt (read: " + OsErrorText(ENODEV) +
           "). Schließen Sie es wieder an und starten Sie erneut; die bisher gespeicherten Bilder bleiben erhalten."},
      {"one unreadable sector",
       [this] {
         // A fresh folder: what the earlier cases saved would not be saved again.
         std::filesystem::remove_all(Output);
         std::filesystem::create_directories(Output);
         auto volume = CardInMemory(Card);
         volume->BadSectors = {1};
         Services.VolumeOpener = MemoryVolumeOpener(volume);
         StartRun();
         Gate->Open();
         if (!WaitForRunEnd()) return QString("(no end)");
         return Form->sbMain->Panels[1].Text;
       },
       "Gespeicherte Bilder: 12, in " + Output.string() +
           " 512 Bytes des Laufwerks konnten nicht gelesen werden; der Rest wurde durchsucht."},
      {"the image dialog's file types",
       [this] {
         MakeWindow();
         ChooseImage(Card);
         return Dialogs.ImageFilters.empty() ? QString("(no dialog)") : Dialogs.ImageFilters.back();
       },
       "Abbilddateien (*.img *.dd *.raw *.bin *.iso *.dmg);;Alle Dateien (*)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Situation);
    Boxes.Shown.clear();
    Services.SettingsPath = Work / "settings.ini";
    Services.CheckInputs = {};
    Services.VolumeOpener = GatedOpener(Gate);
    EXPECT_EQ(c.Shown().toStdString(), c.Expected);
    Form.reset();
  }
}

void SwitchLanguage(TfrmMain& form, const QString& code) {
  const auto at = std::find(form.LanguageCodes.begin(), form.LanguageCodes.end(), code);
  ASSERT_NE(at, form.LanguageCodes.end());
  form.cbb1->setCurrentIndex(static_cast<int>(at - form.LanguageCodes.begin()));
  form.cbb1Select();
}

TEST_F(RecoveryFromTheWindow, ALanguageSwitchDuringARunKeepsCancelAsCancelAndAfterItKeepsTheResult) {
  StartRun();
  ASSERT_TRUE(WaitUntil([this] { return Status() == "Recovering..."; }));
  SwitchLanguage(*Form, "GERMAN");
  // The button keeps its role, in German; the status shows the state, not the pack's text.
  EXPECT_EQ(Form->btnRecover->text(), "Abbrechen");
  EXPECT_EQ(Status(), "Wiederherstellung läuft...");
  EXPECT_EQ(Form->sbMain->Panels[1].Text, "Wiederherstellung läuft...");
  ClickRecover();  // this is a cancel, not a second run
  EXPECT_EQ(Dialogs.FolderTitles.size(), 1u);
  EXPECT_TRUE(Form->Controller().RunActive());
  Gate->Open();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Status(), "Vorgang abgebrochen.");
  EXPECT_EQ(Form->Controller().LastReport().Outcome, TRunOutcome::Aborted);

  // After a completed run a switch shows the same end in the new language.
  Form.reset();
  std::filesystem::remove(Work / "settings.ini");  // starts in English again
  std::filesystem::remove_all(Output);
  std::filesystem::create_directories(Output);
  StartRun();
  Gate->Open();
  ASSERT_TRUE(WaitForRunEnd());
  ASSERT_EQ(Status(), "Recovery completed");
  SwitchLanguage(*Form, "GERMAN");
  EXPECT_EQ(Status(), "Wiederherstellung abgeschlossen");
  EXPECT_EQ(Form->sbMain->Panels[1].Text, "Gespeicherte Bilder: 12, in " + QString::fromStdString(Output.string()));
  EXPECT_EQ(Form->btnRecover->text(), "Meine Bilder finden");
  EXPECT_TRUE(Form->btnRecover->isEnabled());
  EXPECT_EQ(Form->lblResultHeadline->text(), "Wiederherstellung abgeschlossen");
}

TEST_F(RecoveryFromTheWindow, ThePicturesAppearAsTheyAreSavedAndTheResultSaysWhatHappened) {
  // A card several times larger than what the gate lets through first.
  Pictures.clear();
  for (uint32_t i = 0; i < 40; ++i) Pictures.push_back(MakePicture({.EntropyBytes = 6000u, .Seed = 90u + i}));
  Card = WriteCard(Pictures);
  // Zeros after them, more than one read takes at once.
  std::filesystem::resize_file(Card, 24u << 20);
  StartRun();
  ASSERT_TRUE(WaitUntil([this] { return Status() == "Recovering..."; }));
  EXPECT_EQ(Form->lstPictures->model()->rowCount(), 0);
  EXPECT_FALSE(Form->pnlResult->isVisible());
  // The first 8 MiB, then no more: the grid must show the pictures they held while the run
  // still waits for the rest of the card.
  Gate->Allow(8u << 20);
  ASSERT_TRUE(WaitUntil([this] { return Form->lstPictures->model()->rowCount() > 0; }));
  EXPECT_TRUE(Form->Controller().RunActive());
  const QModelIndex first = Form->lstPictures->model()->index(0, 0);
  EXPECT_EQ(first.data(TSavedPicturesModel::PathRole).toString(), QString::fromStdString((Output / "1.jpg").string()));
  // Its thumbnail is decoded off the window's thread and arrives as an image of the picture.
  first.data(Qt::DecorationRole);
  ASSERT_TRUE(WaitUntil([this] { return Form->lstPictures->Pictures().DecodedCount() > 0; }));
  const QImage thumbnail = Form->lstPictures->model()->index(0, 0).data(Qt::DecorationRole).value<QImage>();
  EXPECT_FALSE(thumbnail.isNull());
  EXPECT_LE(std::max(thumbnail.width(), thumbnail.height()), 96);

  Gate->Open();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Form->lstPictures->model()->rowCount(), 40);
  EXPECT_TRUE(Form->pnlResult->isVisible());
  EXPECT_EQ(Form->lblResultHeadline->text(), "Recovery completed");
  EXPECT_TRUE(Form->lblResultDetails->text().startsWith("Pictures saved: 40, in ")) << Form->lblResultDetails->text().toStdString();
  EXPECT_TRUE(Form->btnOpenFolder->isVisible());
  Actions.OpenedFolders.clear();
  Form->btnOpenFolder->click();
  ASSERT_EQ(Actions.OpenedFolders.size(), 1u);
  EXPECT_EQ(Actions.OpenedFolders[0], Output);
  // Enter on a picture opens it in the desktop's viewer.
  Form->lstPictures->setCurrentIndex(Form->lstPictures->model()->index(2, 0));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(Form->lstPictures, &enter);
  ASSERT_EQ(Actions.OpenedFolders.size(), 2u);
  EXPECT_EQ(Actions.OpenedFolders[1], Output / "3.jpg");
}

TEST_F(RecoveryFromTheWindow, AFilterIsNeverSilentAndNothingFoundComesWithAdvice) {
  MakeWindow();
  EXPECT_FALSE(Form->lblFilterNotice->isVisibleTo(Form.get()));
  Form->chkCam->click();
  EXPECT_TRUE(Form->lblFilterNotice->isVisibleTo(Form.get()));
  EXPECT_EQ(Form->lblFilterNotice->text(),
            QString::fromUtf8("Only pictures from a camera or phone are kept \u2014 change this in Settings"));
  Form->chkApp->click();
  EXPECT_TRUE(Form->lblFilterNotice->text().startsWith("Only pictures from a camera, a phone or an editing program"));

  // A card of pictures that name no maker: the filter keeps none, says how many it left
  // out, and the result gives advice instead of an empty folder.
  Form->chkApp->click();
  std::vector<std::vector<uint8_t>> plain;
  for (uint32_t i = 0; i < 3; ++i) plain.push_back(MakePicture({.EntropyBytes = 5000u, .Seed = 70u + i}));
  ChooseImage(WriteCard(plain));
  Dialogs.Folders.push_back(QString::fromStdString(Output.string()));
  Gate->Open();
  ClickRecover();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Status(), "Recovery completed");
  EXPECT_EQ(Form->sbMain->Panels[1].Text, "No pictures were found.");
  EXPECT_EQ(Form->lblResultHeadline->text(), "No pictures were found.");
  const QString details = Form->lblResultDetails->text();
  EXPECT_TRUE(details.contains("Left out by the filter: 3")) << details.toStdString();
  EXPECT_TRUE(details.contains("A filter is on")) << details.toStdString();
  EXPECT_TRUE(details.contains("Stop using the card")) << details.toStdString();
  EXPECT_FALSE(Form->btnOpenFolder->isVisibleTo(Form.get()));
  // Nothing to show: no empty folder is opened, and the line never says pictures are there.
  EXPECT_TRUE(Actions.OpenedFolders.empty());

  // Found, but every one already in the folder: that is not "none found". (The card file
  // now holds the three plain pictures; without the filter the first run saves them.)
  Form->chkCam->click();
  Dialogs.Folders.push_back(QString::fromStdString(Output.string()));
  ClickRecover();
  ASSERT_TRUE(WaitForRunEnd());
  Dialogs.Folders.push_back(QString::fromStdString(Output.string()));
  ClickRecover();
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(Form->Controller().LastReport().PicturesAlreadyThere, 3u);
  EXPECT_EQ(Form->sbMain->Panels[1].Text, "Already in the folder, not saved again: 3");
  EXPECT_EQ(Form->lblResultHeadline->text(), "Recovery completed");
}

}  // namespace
}  // namespace fennolux::test
