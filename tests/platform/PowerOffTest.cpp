// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform/SystemActionsUnit.h"
#include "tests/platform/PrivateBus.h"

namespace fennolux {
namespace {

constexpr const char* Logind = "org.freedesktop.login1";
constexpr const char* LogindPath = "/org/freedesktop/login1";
constexpr const char* LogindManager = "org.freedesktop.login1.Manager";

using TCalls = std::vector<std::vector<std::string>>;

// Stands in for `systemctl poweroff`: counts, and answers as told. No test powers anything off.
struct TFakeCommand {
  bool Answer = true;
  int Runs = 0;
  std::function<bool()> AsFallback() {
    return [this] {
      ++Runs;
      return Answer;
    };
  }
};

class PowerOffOverBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Bus.Problem().empty()) GTEST_SKIP() << Bus.Problem();
  }
  test::TPrivateBus Bus;
  TFakeCommand Command;
};

TEST_F(PowerOffOverBus, GoesToLogindAndLetsPolkitAskForThePassword) {
  ASSERT_TRUE(Bus.StartMock({"--template", "logind"}, Logind)) << Bus.Problem();
  ASSERT_TRUE(Bus.StartMonitor()) << Bus.Problem();
  TSystemActions system(Bus.Address(), Command.AsFallback());
  EXPECT_TRUE(system.PowerOff());
  // interactive = true, in the argument and on the message: polkit may ask, instead of
  // refusing a user who could say yes.
  EXPECT_EQ(Bus.CallsOf(Logind, LogindPath, "PowerOff"), (TCalls{{"true"}}));
  EXPECT_EQ(Bus.InteractiveFlagsOf("PowerOff"), std::vector<bool>{true});
  EXPECT_EQ(Command.Runs, 0);
}

TEST_F(PowerOffOverBus, ARefusalIsFinalButAPasswordNobodyCanAskForGoesToTheCommand) {
  ASSERT_TRUE(Bus.StartMock({Logind, LogindPath, LogindManager}, Logind)) << Bus.Problem();
  struct TCase {
    const char* Error;
    bool PoweredOff;
    int CommandRuns;
  } cases[] = {
      // Refused, or the dialog cancelled: the command would only ask the same polkit again.
      {"org.freedesktop.DBus.Error.AccessDenied", false, 0},
      // No agent in this session (an ssh login): systemctl in a terminal brings its own.
      {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", true, 1},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(Bus.AddMockMethod(Logind, LogindPath, LogindManager, "PowerOff", "b", "",
                                  std::string("raise dbus.exceptions.DBusException('no', name='") + c.Error + "')"));
    TFakeCommand command;
    TSystemActions system(Bus.Address(), command.AsFallback());
    EXPECT_EQ(system.PowerOff(), c.PoweredOff) << c.Error;
    EXPECT_EQ(command.Runs, c.CommandRuns) << c.Error;
  }
  EXPECT_EQ(Bus.CallsOf(Logind, LogindPath, "PowerOff"), (TCalls{{"true"}, {"true"}}));
}

TEST_F(PowerOffOverBus, WithoutLogindTheCommandPowersOff) {
  struct TCase {
    std::string Address;
    bool CommandAnswer;
  } cases[] = {
      {Bus.Address(), true},   // a bus, but no logind on it (a container)
      {Bus.Address(), false},  // ... and the command fails too: the caller hears of it
      {"unix:path=" + (Bus.Folder() / "no-bus").string(), true},  // no bus at all
  };
  for (const TCase& c : cases) {
    TFakeCommand command{c.CommandAnswer};
    TSystemActions system(c.Address, command.AsFallback());
    EXPECT_EQ(system.PowerOff(), c.CommandAnswer) << c.Address;
    EXPECT_EQ(command.Runs, 1) << c.Address;
  }
}

}  // namespace
}  // namespace fennolux
