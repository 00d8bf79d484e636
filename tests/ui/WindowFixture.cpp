// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/WindowFixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include "engine/DiscExtractorUnit.h"
#include "tests/support/JpegBuilder.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/TiffBuilder.h"
#include "ui/RecoveryControllerUnit.h"

namespace fennolux::test {
namespace {

class TGatedVolume final : public IVolume {
 public:
  TGatedVolume(std::unique_ptr<IVolume> inner, std::shared_ptr<TReadGate> gate)
      : Inner(std::move(inner)), Gate(std::move(gate)) {}
  size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    // The whole buffer size is asked of the gate before the read, even if the inner volume then
    // returns fewer bytes.
    Gate->Wait(buffer.size());
    return Inner->ReadAt(offset, buffer);
  }

 private:
  std::unique_ptr<IVolume> Inner;
  std::shared_ptr<TReadGate> Gate;
};

}  // namespace

// The title is recorded even when the queue is empty. An empty queue answers nullopt, as a
// cancelled dialog would, and a queued nullopt does the same.
std::optional<QString> TFakeDialogs::ChooseFolder(QWidget*, const QString& title) {
  FolderTitles.push_back(title);
  if (Folders.empty()) return std::nullopt;
  auto answer = Folders.front();
  Folders.pop_front();
  return answer;
}

std::optional<QString> TFakeDialogs::ChooseImageFile(QWidget*, const QString& title, const QString& filter) {
  ImageTitles.push_back(title);
  ImageFilters.push_back(filter);
  if (Images.empty()) return std::nullopt;
  auto answer = Images.front();
  Images.pop_front();
  return answer;
}

// Every box is recorded before it is answered. A test that queues no answers gets OK for each
// question.
bool TFakeMessageBoxes::AskOkCancel(QWidget*, const QString& caption, const QString& text) {
  Shown.push_back({caption, text, true});
  if (Answers.empty()) return true;
  const bool answer = Answers.front();
  Answers.pop_front();
  return answer;
}

void TFakeMessageBoxes::Inform(QWidget*, const QString& caption, const QString& text) {
  Shown.push_back({caption, text, false});
}

// The flag is set under the lock so a waiter's predicate sees it, and the notify comes after the
// lock is released.
void TReadGate::Open() {
  {
    std::lock_guard guard(Lock);
    IsOpen = true;
  }
  Changed.notify_all();
}

void TReadGate::Allow(uint64_t bytes) {
  {
    std::lock_guard guard(Lock);
    Allowed += bytes;
  }
  Changed.notify_all();
}

// While the gate is open nothing is counted. Otherwise the read waits until the whole amount is
// allowed and then spends it. For example, Allow(16384) with 4096-byte reads lets four through and
// holds the fifth. The predicate guarantees Allowed is at least `bytes` before the subtraction.
void TReadGate::Wait(uint64_t bytes) {
  std::unique_lock guard(Lock);
  Changed.wait(guard, [&] { return IsOpen || Allowed >= bytes; });
  if (!IsOpen) Allowed -= bytes;
}

// The opener keeps a copy of the shared gate, so every volume it opens draws on one allowance.
// Results other than Opened pass through unwrapped.
TVolumeOpener GatedOpener(std::shared_ptr<TReadGate> gate) {
  return [gate](const std::string& source, TVolumeInfo& info) {
    const TOpenResult result = OpenVolume(source, info);
    if (result == TOpenResult::Opened) info.VolumeHandle = std::make_unique<TGatedVolume>(std::move(info.VolumeHandle), gate);
    return result;
  };
}

// `done` is tested before the clock, so a condition that already holds returns true even with no
// time left. Each round runs events for up to 10 ms and then sleeps 2 ms.
bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void WindowTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id and the test name keep concurrent test processes and different tests out of
  // each other's folders. remove_all clears what an earlier run with the same name left.
  Work = std::filesystem::temp_directory_path() /
         ("fennolux-ui-" + std::to_string(::getpid()) + "-" + info->name());
  std::filesystem::remove_all(Work);
  Output = Work / "out";
  std::filesystem::create_directories(Output);
  Services.Dialogs = &Dialogs;
  Services.MessageBoxes = &Boxes;
  Services.SystemActions = &Actions;
  Services.OpenUrl = [](const QUrl&) { return true; };
  Services.SettingsPath = Work / "settings.ini";
  Services.ListDrives = [] { return std::vector<TDriveItem>{}; };
  Services.VolumeOpener = GatedOpener(Gate);
  // Set with the window's other services, since TfrmMain reads them all when it is built.
  Services.BlockSizeLimit = 16384;
  // English whatever the machine's locale, and the caption dump kept in the test's folder.
  Services.Language.SystemLanguageName = [] { return QString(); };
  Services.Language.DesktopFolder = [this] { return Work / "Desktop"; };
  Services.PrepareUpdateCheck = [](TUpdaterThread&) { return false; };  // no network in tests
}

void WindowTest::TearDown() {
  // Opening the gate first lets any read still held by a run go through before the window is
  // destroyed.
  Gate->Open();
  Form.reset();
  std::filesystem::remove_all(Work);
}

void WindowTest::MakeWindow() {
  Form = std::make_unique<TfrmMain>(Services);
  Form->show();
  // Recover becomes enabled once the drive list is in.
  ASSERT_TRUE(WaitUntil([this] { return Form->btnRecover->isEnabled(); })) << "the drive list never arrived";
}

std::filesystem::path WindowTest::WriteCard(const std::vector<std::vector<uint8_t>>& pictures) {
  std::vector<uint8_t> bytes;
  // Each gap before a picture has its own length: 3517 bytes for seed 1, 4034 for seed 2, and so
  // on, with 20000 bytes of noise closing the card.
  uint32_t seed = 1;
  for (const auto& picture : pictures) {
    Append(bytes, MakeNoise(3000 + seed * 517, seed));
    Append(bytes, picture);
    ++seed;
  }
  Append(bytes, MakeNoise(20000, 99));
  const std::filesystem::path card = Work / "card.img";
  std::ofstream(card, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return card;
}

void WindowTest::ChooseImage(const std::filesystem::path& image) {
  // The answer is queued before the last item is selected, because selecting that item asks the
  // image dialog, which takes from this queue.
  Dialogs.Images.push_back(QString::fromStdString(image.string()));
  const int last = Form->cbbRecoverDrive->count() - 1;
  Form->cbbRecoverDrive->setCurrentIndex(last);
  Form->cbbRecoverDriveSelect(last);
}

void WindowTest::ClickRecover() { Form->btnRecover->click(); }

bool WindowTest::WaitForRunEnd() {
  return WaitUntil([this] { return !Form->Controller().RunActive(); });
}

QString WindowTest::Status() const { return Form->lblStatus->text().trimmed(); }

std::vector<uint8_t> PictureMadeBy(const char* make, uint32_t seed) {
  TTiffBuilder tiff;
  if (make[0] != 0) {
    // Only a non-empty `make` is written. An empty one gives a directory with a single other entry
    // and no make.
    tiff.Directory().Ascii(271, make);
  } else {
    tiff.Directory().Shorts(274, {1});
  }
  std::vector<uint8_t> picture = TJpegBuilder::PictureWithExif(tiff.Build());
  // Different pictures, so a mix-up of files shows.
  picture.insert(picture.end() - 2, static_cast<uint8_t>(seed & 0x7F));
  return picture;
}

}  // namespace fennolux::test
