// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "updater/UpdaterThreadUnit.h"

namespace fennolux::test {

/// A fresh folder under the temp folder, removed with everything in it.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  std::filesystem::path Path;
};

void WriteFile(const std::filesystem::path& path, const std::string& content);
std::string ReadFile(const std::filesystem::path& path);
/// The names in `folder`, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder);
/// The permission bits of `path`.
unsigned ModeBits(const std::filesystem::path& path);

/// What `/bin/sh -c command` writes to its standard output.
std::string RunShell(const std::string& command);
/// Runs `/bin/sh script` to its end; its exit status.
int RunScript(const std::filesystem::path& script);

/// A stand-in for the running program: a process that lives until Stop (or destruction),
/// which also collects it, so it does not linger as a zombie.
class TStandIn {
 public:
  TStandIn();
  ~TStandIn();
  TStandIn(const TStandIn&) = delete;
  TStandIn& operator=(const TStandIn&) = delete;
  void Stop();
  pid_t Id = -1;
};

/// Records what the updater shows, in order: "bar: text" (status bar), "status: text"
/// (label and bar), "timer on", "timer off", "terminate"; the last progress apart.
/// Posted calls run at once, on the posting thread.
class TRecordingObserver final : public IUpdaterObserver {
 public:
  void Post(std::function<void()> call) override;
  void UpdateStatus(const std::string& english) override { Events.push_back("bar: " + english); }
  void UpdateRecoveryStatus(const std::string& english) override { Events.push_back("status: " + english); }
  void StartTimer() override {
    Events.push_back("timer on");
    TimerOn = true;
  }
  void StopTimer() override {
    Events.push_back("timer off");
    TimerOn = false;
  }
  void SetProgress(long double progress) override { Progress = progress; }
  void TerminateApp() override { Events.push_back("terminate"); }
  /// The text of the last "status:" event.
  std::string LastStatus() const;
  bool Saw(const std::string& event) const;

  std::vector<std::string> Events;
  bool TimerOn = false;
  long double Progress = 0;

 private:
  std::mutex Lock;
};

}  // namespace fennolux::test
