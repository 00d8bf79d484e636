// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/platform/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/linux/SystemBus.h"

extern char** environ;

namespace fennolux::test {
namespace {

// Starts `argv` (found on PATH) with `extraEnvironment` added; its standard output goes to
// `outputFd` when given, its standard error to /dev/null when `quiet`. -1 when it would not start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment, int outputFd,
            bool quiet) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  std::vector<std::string> environment(extraEnvironment);
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> environmentPointers;
  for (std::string& entry : environment) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (outputFd >= 0) ::posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  if (quiet) ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned =
      ::posix_spawnp(&child, argv[0].c_str(), &actions, nullptr, arguments.data(), environmentPointers.data());
  ::posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

void Stop(pid_t child) {
  if (child <= 0) return;
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
}

bool Exited(pid_t child) {
  int status = 0;
  return ::waitpid(child, &status, WNOHANG) == child;
}

// dbusmock is a Debian package for the system's python3; a python3 of its own earlier on
// PATH (pyenv, a virtualenv) does not see it.
std::string FindPythonWithDbusmock() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const pid_t child = Spawn({candidate, "-c", "import dbusmock"}, {}, -1, true);
    if (child < 0) continue;
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) return candidate;
  }
  return {};
}

const std::string& PythonWithDbusmock() {
  static const std::string python = FindPythonWithDbusmock();
  return python;
}

// One argument of a logged call, as CallsOf promises to write it.
std::string ReadArgument(sd_bus_message* message) {
  char type = 0;
  const char* contents = nullptr;
  if (::sd_bus_message_peek_type(message, &type, &contents) <= 0) return "?";
  if (type == 'v') {
    ::sd_bus_message_enter_container(message, 'v', contents);
    std::string inner = ReadArgument(message);
    ::sd_bus_message_exit_container(message);
    return inner;
  }
  if (type == 's' || type == 'o') {
    const char* text = nullptr;
    ::sd_bus_message_read_basic(message, type, &text);
    return text != nullptr ? text : "";
  }
  if (type == 'b') {
    int value = 0;
    ::sd_bus_message_read_basic(message, 'b', &value);
    return value ? "true" : "false";
  }
  if (type == 'a' && contents[0] == '{') {
    ::sd_bus_message_enter_container(message, 'a', contents);
    const std::string entryTypes(contents + 1, std::strlen(contents) - 2);
    std::string entries;
    while (::sd_bus_message_enter_container(message, 'e', entryTypes.c_str()) > 0) {
      if (!entries.empty()) entries += ",";
      entries += ReadArgument(message);
      entries += "=" + ReadArgument(message);
      ::sd_bus_message_exit_container(message);
    }
    ::sd_bus_message_exit_container(message);
    return "{" + entries + "}";
  }
  if (type == 'a') {
    ::sd_bus_message_enter_container(message, 'a', contents);
    size_t count = 0;
    while (::sd_bus_message_skip(message, contents) > 0) ++count;
    ::sd_bus_message_exit_container(message);
    return "[" + std::to_string(count) + "]";
  }
  ::sd_bus_message_skip(message, nullptr);
  return std::string(1, type);
}

}  // namespace

TPrivateBus::TPrivateBus() {
  Work = std::filesystem::temp_directory_path() /
         ("fennolux-bus-" + std::to_string(::getpid()) + "-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(Work);
  // Every test on the bus needs a stand-in service, so say at once what is missing.
  if (PythonWithDbusmock().empty()) {
    Why = "python3-dbusmock is not installed (apt-get install python3-dbusmock); the private-bus tests need it";
    return;
  }
  // A bus of its own kind: no service files, so nothing real is started on it, and every
  // connection may own names and see every message.
  const std::filesystem::path config = Work / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>fennolux-test</type>\n"
                           "  <listen>unix:path="
                        << (Work / "bus").string()
                        << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow user=\"*\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    Why = "no pipe for dbus-daemon's address";
    return;
  }
  Daemon = Spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, {},
                 pipeEnds[1], true);
  ::close(pipeEnds[1]);
  if (Daemon < 0) {
    ::close(pipeEnds[0]);
    Why = "dbus-daemon is not installed (apt-get install dbus); the private-bus tests need it";
    return;
  }
  // The daemon prints its address once it listens: that line is the sign it is ready.
  std::string line;
  char byte = 0;
  pollfd ready{pipeEnds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 20000) > 0 && ::read(pipeEnds[0], &byte, 1) == 1) {
    line += byte;
  }
  ::close(pipeEnds[0]);
  if (line.empty() || line.back() != '\n') {
    Why = "dbus-daemon did not start on " + (Work / "bus").string();
    return;
  }
  line.pop_back();
  BusAddress = line;
}

TPrivateBus::~TPrivateBus() {
  for (pid_t mock : Mocks) Stop(mock);
  Stop(Daemon);
  std::error_code ignored;
  std::filesystem::remove_all(Work, ignored);
}

bool TPrivateBus::StartMock(const std::vector<std::string>& arguments, const std::string& busName) {
  if (!Why.empty()) return false;
  const std::string& python = PythonWithDbusmock();
  // On the system bus, which is this one: udisks2 and logind live there.
  std::vector<std::string> argv{python, "-m", "dbusmock", "--system"};
  // Its log of calls goes to a file of the test's own, not between the test's lines.
  argv.insert(argv.end(), {"--logfile", (Work / ("mock-" + std::to_string(Mocks.size()) + ".log")).string()});
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t mock = Spawn(argv, {"DBUS_SYSTEM_BUS_ADDRESS=" + BusAddress}, -1, false);
  if (mock < 0) {
    Why = "python3 could not be started";
    return false;
  }
  Mocks.push_back(mock);
  // Waiting for the name is not a timing test: twenty seconds only bound a broken mock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (NameHasOwner(busName)) return true;
    if (Exited(mock)) {
      Mocks.pop_back();
      Why = "dbusmock ended before it owned " + busName + " (its error is above)";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Why = "dbusmock did not own " + busName + " within 20 s";
  return false;
}

bool TPrivateBus::NameHasOwner(const std::string& busName) const {
  int error = 0;
  TBusConnection bus = ConnectBus(BusAddress, error);
  if (!bus) return false;
  TBusError busError;
  sd_bus_message* raw = nullptr;
  if (::sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", busError.Get(), &raw, "s", busName.c_str()) < 0) {
    return false;
  }
  TBusMessage reply(raw);
  int owned = 0;
  return ::sd_bus_message_read(reply.get(), "b", &owned) > 0 && owned != 0;
}

std::vector<std::vector<std::string>> TPrivateBus::CallsOf(const std::string& busName, const std::string& objectPath,
                                                           const std::string& method) const {
  std::vector<std::vector<std::string>> calls;
  int error = 0;
  TBusConnection bus = ConnectBus(BusAddress, error);
  if (!bus) return calls;
  TBusError busError;
  sd_bus_message* raw = nullptr;
  if (::sd_bus_call_method(bus.get(), busName.c_str(), objectPath.c_str(), "org.freedesktop.DBus.Mock",
                           "GetMethodCalls", busError.Get(), &raw, "s", method.c_str()) < 0) {
    return calls;
  }
  TBusMessage reply(raw);
  // a(tav): when, and the arguments as variants.
  ::sd_bus_message_enter_container(reply.get(), 'a', "(tav)");
  while (::sd_bus_message_enter_container(reply.get(), 'r', "tav") > 0) {
    uint64_t when = 0;
    ::sd_bus_message_read(reply.get(), "t", &when);
    std::vector<std::string> arguments;
    ::sd_bus_message_enter_container(reply.get(), 'a', "v");
    while (::sd_bus_message_at_end(reply.get(), false) == 0) arguments.push_back(ReadArgument(reply.get()));
    ::sd_bus_message_exit_container(reply.get());
    ::sd_bus_message_exit_container(reply.get());
    calls.push_back(std::move(arguments));
  }
  return calls;
}

bool TPrivateBus::AddMockMethod(const std::string& busName, const std::string& objectPath,
                                const std::string& interface, const std::string& name,
                                const std::string& inSignature, const std::string& outSignature,
                                const std::string& code) const {
  int error = 0;
  TBusConnection bus = ConnectBus(BusAddress, error);
  if (!bus) return false;
  TBusError busError;
  return ::sd_bus_call_method(bus.get(), busName.c_str(), objectPath.c_str(), "org.freedesktop.DBus.Mock",
                              "AddMethod", busError.Get(), nullptr, "sssss", interface.c_str(), name.c_str(),
                              inSignature.c_str(), outSignature.c_str(), code.c_str()) >= 0;
}

bool TPrivateBus::StartMonitor() {
  if (!Why.empty()) return false;
  sd_bus* raw = nullptr;
  int result = ::sd_bus_new(&raw);
  Monitor.reset(raw);
  if (result >= 0) result = ::sd_bus_set_address(raw, BusAddress.c_str());
  // A monitor only listens: sd-bus must not answer the calls it sees.
  if (result >= 0) result = ::sd_bus_set_monitor(raw, 1);
  if (result >= 0) result = ::sd_bus_set_bus_client(raw, 1);
  if (result >= 0) result = ::sd_bus_negotiate_fds(raw, 1);
  if (result >= 0) result = ::sd_bus_start(raw);
  sd_bus_message* call = nullptr;
  if (result >= 0) {
    result = ::sd_bus_message_new_method_call(raw, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
  }
  TBusMessage becomeMonitor(call);
  // No match rules: every message.
  if (result >= 0) result = ::sd_bus_message_append(call, "asu", 0, 0u);
  TBusError error;
  if (result >= 0) result = ::sd_bus_call(raw, call, 0, error.Get(), nullptr);
  if (result < 0) {
    Monitor.reset();
    Why = "the private bus would not take a monitor: " + error.Name() + " " + error.Message();
    return false;
  }
  return true;
}

std::vector<bool> TPrivateBus::InteractiveFlagsOf(const std::string& member) {
  std::vector<bool> flags;
  if (!Monitor) return flags;
  // The calls were made before this is asked, so their copies are already on their way; a
  // quiet half second means there are no more. It bounds the wait, it times nothing.
  for (;;) {
    sd_bus_message* raw = nullptr;
    const int result = ::sd_bus_process(Monitor.get(), &raw);
    TBusMessage message(raw);
    if (result < 0) break;
    if (message && ::sd_bus_message_is_method_call(message.get(), nullptr, member.c_str()) > 0) {
      flags.push_back(::sd_bus_message_get_allow_interactive_authorization(message.get()) > 0);
    }
    if (result > 0) continue;
    if (::sd_bus_wait(Monitor.get(), 500 * 1000) <= 0) break;
  }
  return flags;
}

}  // namespace fennolux::test
