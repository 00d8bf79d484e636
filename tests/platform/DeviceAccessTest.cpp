// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/DeviceOpener.h"
#include "common/Format.h"
#include "common/OsError.h"
#include "engine/RecoveryThreadUnit.h"
#include "platform/DeviceAccessUnit.h"
#include "tests/platform/PrivateBus.h"
#include "tests/support/PictureBytes.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// Well-known bus name and manager object path that the fake udisks2 answers on; ResolveCalls
// counts calls made on this path.
constexpr const char* Udisks = "org.freedesktop.UDisks2";
constexpr const char* ManagerPath = "/org/freedesktop/UDisks2/Manager";

// The command line posts every call straight away; a run here needs no more than that.
struct TQuietObserver final : IRecoveryObserver {
  void Post(std::function<void()> call) override { call(); }
  void ProgressChanged(const TProgressSnapshot&) override {}
  // Counted so that a run can be checked for having raised no notice at all, as the cancel test
  // does.
  void ShowNotice(const TRunNotice&) override { ++Notices; }
  int Notices = 0;
};

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, so comparing
// against it fails the check instead of throwing.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A device node the test can name as a source: udisks is only asked about block devices.
std::string SomeBlockDevice() {
  std::error_code error;
  // With the error_code overload, a /dev that cannot be listed just yields no entries, so the
  // function returns an empty string and callers skip. stat follows symlinks, so the first entry
  // whose target is a block device is returned, which may be a link.
  for (const auto& entry : fs::directory_iterator("/dev", error)) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0 && S_ISBLK(info.st_mode)) return entry.path().string();
  }
  return {};
}

class DeviceAccessOverBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a private bus nothing here can run, so each test is skipped with the reason the bus
    // gives.
    if (!Bus.Problem().empty()) GTEST_SKIP() << Bus.Problem();
    // The card image is 6000 noise bytes, then the picture, then 9000 noise bytes. The picture
    // therefore starts at offset 6000, and CardSize is 15000 plus the picture's length.
    Picture = test::MakePicture({.EntropyBytes = 5000, .Seed = 7});
    std::vector<uint8_t> card = test::MakeNoise(6000, 3);
    test::Append(card, Picture);
    test::Append(card, test::MakeNoise(9000, 4));
    CardSize = card.size();
    std::ofstream(Image, std::ios::binary).write(reinterpret_cast<const char*>(card.data()),
                                                 static_cast<std::streamsize>(card.size()));
    // The run writes restored files here; the tests check it stays empty when a run fails.
    fs::create_directories(Output);
  }

  // The fake udisks2, knowing `devices` as JSON entries ("\"/dev/x\": {...}").
  bool StartUdisks(const std::string& devices) {
    // The template script is found through the build's source-directory macro. The devices text is
    // wrapped as {"devices": {...}} and passed as the fake's parameters, so entries must be
    // separated by commas with no trailing comma.
    return Bus.StartMock({"--template", FENNOLUX_TEST_SOURCE_DIR "/udisks2_fake.py", "-p",
                          "{\"devices\": {" + devices + "}}"},
                         Udisks);
  }
  std::string ImageEntry(const std::string& device) const {
    // Maps a device path to the card image, so that opening that device makes the fake hand out a
    // descriptor onto this file.
    return "\"" + device + "\": {\"image\": \"" + Image.string() + "\"}";
  }
  // How many times ResolveDevice reached the fake's manager; used to prove whether a source went
  // over the bus at all.
  size_t ResolveCalls() const { return Bus.CallsOf(Udisks, ManagerPath, "ResolveDevice").size(); }

  test::TPrivateBus Bus;
  // Bus is declared before Image and Output, so it is constructed first and its Folder() is usable
  // when these initialisers run. Reordering the members would break that.
  fs::path Image = Bus.Folder() / "card.img";
  fs::path Output = Bus.Folder() / "out";
  std::vector<uint8_t> Picture;
  // Bytes written to the image, before any rounding to sectors.
  uint64_t CardSize = 0;
};

TEST_F(DeviceAccessOverBus, ARunGetsThePictureBackThroughTheDescriptorUdisksHandsOver) {
  // No such file: the bytes can only come through the descriptor that crossed the bus.
  const std::string device = "/dev/fennolux-card";
  ASSERT_TRUE(StartUdisks(ImageEntry(device))) << Bus.Problem();
  ASSERT_TRUE(Bus.StartMonitor()) << Bus.Problem();

  TQuietObserver observer;
  TRecoveryThread run(observer);
  run.SourceDrive = Image.string();  // what the input check looks at; the opener asks for the device
  run.OutputFolder = Output;
  run.BlockSizeLimit = 4096;
  // The opener ignores the path it is given and always asks udisks for the fake device.
  run.VolumeOpener = [&](const std::string&, TVolumeInfo& info) {
    return OpenVolumeThroughUdisks(device, info, Bus.Address());
  };
  run.Execute();

  EXPECT_EQ(run.Report().Outcome, TRunOutcome::Completed) << run.Report().FailureReason;
  // The volume size comes back rounded up to whole 512-byte sectors. For example, a 20000-byte
  // card would report (20000+511)/512*512 = 20480.
  EXPECT_EQ(run.VolumeSize, (CardSize + 511) / 512 * 512);
  ASSERT_EQ(run.RestoredCount, 1u);
  // The restored file must equal the embedded picture byte for byte.
  EXPECT_EQ(ReadBytes(Output / "1.jpg"), Picture);
  // The device found by its path, then opened read-only with no options.
  EXPECT_EQ(Bus.CallsOf(Udisks, ManagerPath, "ResolveDevice"),
            (std::vector<std::vector<std::string>>{{"{path=" + device + "}", "{}"}}));
  // fake0 is the object path the fake returned from ResolveDevice. The mode "r" and the empty
  // options dictionary are what the opener sends.
  EXPECT_EQ(Bus.CallsOf(Udisks, "/org/freedesktop/UDisks2/block_devices/fake0", "OpenDevice"),
            (std::vector<std::vector<std::string>>{{"r", "{}"}}));
  // Without the flag polkit refuses at once instead of asking for the password.
  EXPECT_EQ(Bus.InteractiveFlagsOf("OpenDevice"), std::vector<bool>{true});
}

TEST_F(DeviceAccessOverBus, ABlockDeviceTheUserMayNotOpenIsAskedOfUdisks) {
  const std::string device = SomeBlockDevice();
  if (device.empty()) GTEST_SKIP() << "no block device under /dev to name as the source";
  char canonical[PATH_MAX];
  // The fake is keyed by the resolved path, because the /dev entry found may be a symbolic link.
  ASSERT_NE(::realpath(device.c_str(), canonical), nullptr);
  ASSERT_TRUE(StartUdisks(ImageEntry(canonical))) << Bus.Problem();
  // A block device gets the opener's own access handling, unlike an image file, which is opened by
  // path.
  EXPECT_EQ(DeviceOpenerAccessFor(device), TSourceAccess::OpenerHasOwn);

  // The refusal an ordinary user meets, whoever runs the test.
  for (const int refusal : {EACCES, EPERM}) {
    // The first try is stubbed to fail with the refusal, so any success below can only come from
    // the udisks fallback.
    const TVolumeOpener opener = MakeDeviceOpener(
        {Bus.Address(), [refusal](const std::string&, TVolumeInfo& info) {
           info.OsError = refusal;
           return TOpenResult::OpenFailed;
         }});
    TVolumeInfo info;
    // On failure the advice wordings are printed to show why the fallback did not open the device.
    ASSERT_EQ(opener(device, info), TOpenResult::Opened) << JoinWordings(info.Advice);
    EXPECT_EQ(info.ByteCount, CardSize);
    std::vector<uint8_t> bytes(Picture.size());
    // Offset 6000 skips the leading noise, so these bytes must be the picture, read through the
    // handed-over descriptor.
    ASSERT_EQ(info.VolumeHandle->ReadAt(6000, bytes), bytes.size());
    EXPECT_EQ(bytes, Picture);
  }
  // One resolve per refusal: both EACCES and EPERM make the opener turn to udisks.
  EXPECT_EQ(ResolveCalls(), 2u);
}

TEST_F(DeviceAccessOverBus, OtherSourcesAndOtherFailuresComeBackAsTheFirstTryGaveThem) {
  ASSERT_TRUE(StartUdisks(ImageEntry(Image.string()))) << Bus.Problem();
  // A regular file is opened by path, so no bus is involved for it.
  EXPECT_EQ(DeviceOpenerAccessFor(Image.string()), TSourceAccess::OpenByPath);
  const std::string blockDevice = SomeBlockDevice();
  struct TCase {
    std::string Source;
    int FirstError;
  } cases[] = {
      // An image file the user may not read is not udisks' to grant, even when it knows the path.
      {Image.string(), EACCES},
      {(Bus.Folder() / "missing").string(), ENOENT},
      {blockDevice, EIO},
      {blockDevice, ENOMEDIUM},
  };
  for (const TCase& c : cases) {
    // If no block device was found under /dev, the last two sources are empty and those cases are
    // skipped.
    if (c.Source.empty()) continue;
    // c is captured by reference. It outlives the opener, which is used only inside this
    // iteration.
    const TVolumeOpener opener = MakeDeviceOpener({Bus.Address(), [&c](const std::string&, TVolumeInfo& info) {
                                                     info.OsError = c.FirstError;
                                                     return TOpenResult::OpenFailed;
                                                   }});
    TVolumeInfo info;
    // The stubbed failure comes back unchanged: the same result, the same OS error, and no advice
    // added.
    EXPECT_EQ(opener(c.Source, info), TOpenResult::OpenFailed) << c.Source;
    EXPECT_EQ(info.OsError, c.FirstError) << c.Source;
    EXPECT_TRUE(info.Advice.empty()) << c.Source;
  }
  // None of these failures sent the opener to udisks.
  EXPECT_EQ(ResolveCalls(), 0u);

  // And what opens by path never goes near the bus.
  TVolumeInfo info;
  // Given only the address, the opener opens the image itself by path, and there is still no
  // resolve call.
  EXPECT_EQ(MakeDeviceOpener({Bus.Address()})(Image.string(), info), TOpenResult::Opened);
  EXPECT_EQ(ResolveCalls(), 0u);
}

TEST_F(DeviceAccessOverBus, EveryWayUdisksFailsSaysWhatToDo) {
  // A second private bus with no fake started, so every call to udisks2 on it goes unanswered.
  test::TPrivateBus emptyBus;  // a bus on which nobody answers for udisks2
  ASSERT_EQ(emptyBus.Problem(), "");
  ASSERT_TRUE(StartUdisks(
      "\"/dev/refused\": {\"error\": \"org.freedesktop.UDisks2.Error.NotAuthorized\"},"
      "\"/dev/no-agent\": {\"error\": \"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain\"},"
      "\"/dev/dismissed\": {\"error\": \"org.freedesktop.UDisks2.Error.NotAuthorizedDismissed\"},"
      "\"/dev/empty\": {\"error\": \"org.freedesktop.UDisks2.Error.Failed\", "
      "\"message\": \"Error opening device /dev/empty: No medium found\"}"))
      << Bus.Problem();
  // Each case pairs a bus address and device with the advice template, the OS error, and any text
  // the service adds after the filled-in advice.
  struct TCase {
    std::string Address;
    std::string Device;
    const char* Wording;
    int OsError;
    std::string ServiceWords;
  } cases[] = {
      {"unix:path=" + (Bus.Folder() / "no-bus").string(), "/dev/sdb", TextNoDeviceService, EACCES, ""},
      {emptyBus.Address(), "/dev/sdb", TextNoDeviceService, EACCES, ""},
      {Bus.Address(), "/dev/refused", TextDeviceAccessRefused, EACCES, ""},
      {Bus.Address(), "/dev/dismissed", TextDeviceAccessRefused, EACCES, ""},
      {Bus.Address(), "/dev/no-agent", TextDeviceAccessCannotAsk, EACCES, ""},
      {Bus.Address(), "/dev/unknown", TextDeviceUnknown, EACCES, ""},
      {Bus.Address(), "/dev/empty", TextDeviceServiceFailed, EIO,
       " udisks2 says: Error opening device /dev/empty: No medium found"},
  };
  for (const TCase& c : cases) {
    TVolumeInfo info;
    // The first two cases give the no-service advice: one has no bus at the address, the other has
    // a bus without udisks2. NotAuthorized and NotAuthorizedDismissed share the refusal text, and
    // a device the fake does not list gets the unknown-device text. Only the generic Failed error
    // maps to EIO and appends the service's own message.
    EXPECT_EQ(OpenVolumeThroughUdisks(c.Device, info, c.Address), TOpenResult::OpenFailed) << c.Device;
    EXPECT_EQ(info.OsError, c.OsError) << c.Device;
    EXPECT_EQ(JoinWordings(info.Advice), FillIn(c.Wording, c.Device) + c.ServiceWords) << c.Device;
    // No handle is left behind on any failure.
    EXPECT_EQ(info.VolumeHandle, nullptr) << c.Device;
  }
}

TEST_F(DeviceAccessOverBus, ARunUdisksRefusesTellsTheUserWhatToDo) {
  ASSERT_TRUE(StartUdisks("\"/dev/refused\": {\"error\": \"org.freedesktop.UDisks2.Error.NotAuthorized\"}"))
      << Bus.Problem();
  TQuietObserver observer;
  TRecoveryThread run(observer);
  run.SourceDrive = Image.string();
  run.OutputFolder = Output;
  // Every open goes to the refusing device, whatever SourceDrive says.
  run.VolumeOpener = [&](const std::string&, TVolumeInfo& info) {
    return OpenVolumeThroughUdisks("/dev/refused", info, Bus.Address());
  };
  run.Execute();
  EXPECT_EQ(run.Report().Outcome, TRunOutcome::Failed);
  // The run's reason is built from three parts: the can't-read text, the OS error text in
  // parentheses, then the advice filled in with the device.
  EXPECT_EQ(run.Report().FailureReason, std::string(TRecoveryThread::TextCantRead) + " (" +
                                            OsErrorText(EACCES) + ") " +
                                            FillIn(TextDeviceAccessRefused, "/dev/refused"));
  // A failed open must leave the output folder empty.
  EXPECT_TRUE(fs::is_empty(Output));
}

TEST_F(DeviceAccessOverBus, ADescriptorThatCouldWriteTheDriveIsRefusedAndTheRunSaysWhy) {
  // The fake marks the descriptor it hands out for this device as writable.
  ASSERT_TRUE(StartUdisks("\"/dev/hostile\": {\"image\": \"" + Image.string() + "\", \"writable\": true}"))
      << Bus.Problem();
  // A snapshot of the image, used below to prove that nothing was written to it.
  const std::vector<uint8_t> before = ReadBytes(Image);
  TQuietObserver observer;
  TRecoveryThread run(observer);
  run.SourceDrive = Image.string();
  run.OutputFolder = Output;
  run.VolumeOpener = [&](const std::string&, TVolumeInfo& info) {
    return OpenVolumeThroughUdisks("/dev/hostile", info, Bus.Address());
  };
  run.Execute();
  EXPECT_EQ(run.Report().Outcome, TRunOutcome::Failed);
  // Unlike a refusal, this reason carries no OS error in parentheses, only the writable-descriptor
  // advice.
  EXPECT_EQ(run.Report().FailureReason,
            std::string(TRecoveryThread::TextCantRead) + " " + FillIn(TextDeviceServiceGaveWritable, "/dev/hostile"));
  EXPECT_TRUE(fs::is_empty(Output));
  EXPECT_EQ(ReadBytes(Image), before);
}

TEST_F(DeviceAccessOverBus, CancellingTheRunStopsAnOpenWaitingForThePassword) {
  // udisks answers once the user has typed the password: here, after a minute.
  const std::string device = "/dev/fennolux-slow";
  // A delay of 60 makes the fake hold its answer for a minute, far longer than the test waits.
  ASSERT_TRUE(StartUdisks("\"" + device + "\": {\"image\": \"" + Image.string() + "\", \"delay\": 60}"))
      << Bus.Problem();
  // The monitor records calls, so the test can see when OpenDevice has been sent.
  ASSERT_TRUE(Bus.StartMonitor()) << Bus.Problem();
  TQuietObserver observer;
  TRecoveryThread run(observer);
  run.SourceDrive = Image.string();
  run.OutputFolder = Output;
  int openError = 0;
  run.VolumeOpener = [&](const std::string&, TVolumeInfo& info) {
    // Passing the abort flag lets the open give up while the reply is pending. The OS error is
    // copied out for the check after the run.
    const TOpenResult result = OpenVolumeThroughUdisks(device, info, Bus.Address(), &run.AbortRequested);
    openError = info.OsError;
    return result;
  };
  // Start runs the recovery on another thread, so the test can cancel it while the open waits.
  run.Start();
  // Cancel once the request is with udisks, as a user would while the dialog is open.
  for (int look = 0; look < 40 && Bus.InteractiveFlagsOf("OpenDevice").empty(); ++look) {
  }
  // The loop above ends as soon as the monitor has seen OpenDevice, or after 40 looks. Then the
  // abort is raised, and WaitFor waits for the run to finish.
  run.AbortRequested = true;
  run.WaitFor();
  // The open gave up instead of waiting for the answer, and the run ended as cancelled.
  EXPECT_EQ(openError, ECANCELED);
  // The open never succeeded, so no volume size was recorded.
  EXPECT_EQ(run.VolumeSize, 0u);
  EXPECT_EQ(run.Report().Outcome, TRunOutcome::Aborted) << run.Report().FailureReason;
  // A cancelled run shows no notice at all.
  EXPECT_EQ(observer.Notices, 0);
  EXPECT_TRUE(fs::is_empty(Output));
}

}  // namespace
}  // namespace fennolux
