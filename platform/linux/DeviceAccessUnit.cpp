// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DeviceAccessUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/Format.h"
#include "platform/linux/SystemBus.h"

namespace fennolux {
namespace {

constexpr const char* UdisksName = "org.freedesktop.UDisks2";
constexpr const char* ManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* ManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* BlockInterface = "org.freedesktop.UDisks2.Block";

TDeviceDescriptor Refuse(int osError, const char* wording, const std::string& devicePath,
                         const std::string& serviceWords = {}) {
  TDeviceDescriptor refused;
  refused.OsError = osError;
  refused.Advice = {{wording, devicePath}};
  if (!serviceWords.empty()) refused.Advice.push_back({TextDeviceServiceSays, serviceWords});
  return refused;
}

TDeviceDescriptor Failed(int osError) {
  TDeviceDescriptor failed;
  failed.OsError = osError;
  return failed;
}

// polkit would allow it with the password, but there is no agent to ask for it (an ssh or
// console login): udisks says CanObtain, the bus says InteractiveAuthorizationRequired.
bool NobodyCouldAsk(const TBusError& error) {
  return error.Is("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain") ||
         error.Is(SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED);
}

// polkit's "no" after asking, or without the right to ask: udisks' NotAuthorized and
// NotAuthorizedDismissed (the dialog closed), Cancelled, and the bus's AccessDenied.
bool IsRefusal(const TBusError& error) {
  const std::string name = error.Name();
  return name.starts_with("org.freedesktop.UDisks2.Error.NotAuthorized") ||
         error.Is("org.freedesktop.UDisks2.Error.Cancelled") || error.Is(SD_BUS_ERROR_ACCESS_DENIED);
}

TDeviceDescriptor ServiceFailure(const TBusError& error, const std::string& devicePath) {
  if (ServiceIsMissing(error)) return Refuse(EACCES, TextNoDeviceService, devicePath);
  if (NobodyCouldAsk(error)) return Refuse(EACCES, TextDeviceAccessCannotAsk, devicePath);
  if (IsRefusal(error)) return Refuse(EACCES, TextDeviceAccessRefused, devicePath);
  return Refuse(EIO, TextDeviceServiceFailed, devicePath, error.Message());
}

struct TPendingReply {
  bool Arrived = false;
  TBusMessage Reply;
};

int KeepReply(sd_bus_message* reply, void* pending, sd_bus_error*) {
  auto& waiting = *static_cast<TPendingReply*>(pending);
  waiting.Arrived = true;
  waiting.Reply.reset(::sd_bus_message_ref(reply));
  return 1;
}

struct TSlotReleaser {
  void operator()(sd_bus_slot* slot) const { ::sd_bus_slot_unref(slot); }
};

// sd_bus_call, but one that gives up when `abortRequested` is set: polkit may keep the call
// waiting for minutes while its dialog is open, and a cancelled run must not wait with it.
// Returns a negative errno (-ECANCELED when given up) or the reply in `reply`.
int CallUnlessAborted(sd_bus* bus, sd_bus_message* call, const std::atomic<bool>* abortRequested,
                      TBusError& error, TBusMessage& reply) {
  TPendingReply pending;
  sd_bus_slot* rawSlot = nullptr;
  int result = ::sd_bus_call_async(bus, &rawSlot, call, KeepReply, &pending, InteractiveCallTimeout);
  // Released first on the way out, so a late reply never reaches `pending`.
  std::unique_ptr<sd_bus_slot, TSlotReleaser> slot(rawSlot);
  if (result < 0) return result;
  while (!pending.Arrived) {
    if (abortRequested != nullptr && abortRequested->load()) return -ECANCELED;
    result = ::sd_bus_process(bus, nullptr);
    if (result < 0) return result;
    if (result > 0) continue;
    // A tenth of a second between looks at the cancel flag.
    result = ::sd_bus_wait(bus, 100'000);
    if (result < 0) return result;
  }
  reply = std::move(pending.Reply);
  // An error reply, or the timeout sd-bus makes up when none came.
  if (::sd_bus_message_is_method_error(reply.get(), nullptr)) {
    ::sd_bus_error_copy(error.Get(), ::sd_bus_message_get_error(reply.get()));
    const int code = ::sd_bus_message_get_errno(reply.get());
    return code > 0 ? -code : -EIO;
  }
  return 0;
}

// udisks knows a device by its kernel name; a symlink such as /dev/disk/by-id/... is
// followed first so it finds the same object.
std::string CanonicalDevicePath(const std::string& devicePath) {
  char resolved[PATH_MAX];
  return ::realpath(devicePath.c_str(), resolved) != nullptr ? std::string(resolved) : devicePath;
}

}  // namespace

TDeviceDescriptor OpenDeviceThroughUdisks(const std::string& devicePath, const std::string& busAddress,
                                          const std::atomic<bool>* abortRequested) {
  int busError = 0;
  TBusConnection bus = ConnectBus(busAddress, busError);
  if (!bus) return Refuse(EACCES, TextNoDeviceService, devicePath);

  TBusError error;
  sd_bus_message* raw = nullptr;
  const std::string canonical = CanonicalDevicePath(devicePath);
  int result = ::sd_bus_call_method(bus.get(), UdisksName, ManagerPath, ManagerInterface, "ResolveDevice",
                                    error.Get(), &raw, "a{sv}a{sv}", 1, "path", "s", canonical.c_str(), 0);
  TBusMessage resolved(raw);
  if (result < 0) return ServiceFailure(error, devicePath);
  std::vector<std::string> objects;
  result = ::sd_bus_message_enter_container(resolved.get(), 'a', "o");
  const char* objectPath = nullptr;
  while (result >= 0 && (result = ::sd_bus_message_read(resolved.get(), "o", &objectPath)) > 0) {
    objects.emplace_back(objectPath);
  }
  if (result < 0) return Refuse(EIO, TextDeviceServiceFailed, devicePath, "an answer that could not be read");
  // One device file names one block object; none means udisks does not manage it (a device
  // hidden from it, or a path it has not seen).
  if (objects.empty()) return Refuse(EACCES, TextDeviceUnknown, devicePath);

  sd_bus_message* callRaw = nullptr;
  result = ::sd_bus_message_new_method_call(bus.get(), &callRaw, UdisksName, objects.front().c_str(), BlockInterface,
                                            "OpenDevice");
  TBusMessage call(callRaw);
  // Mode "r": a rescue never holds a descriptor it could write the card through.
  if (result >= 0) result = ::sd_bus_message_append(call.get(), "sa{sv}", "r", 0);
  if (result < 0) return Refuse(-result, TextDeviceServiceFailed, devicePath);
  // polkit may now ask for the administrator password: wait as long as a user needs, or
  // until the run is cancelled.
  TBusMessage opened;
  result = CallUnlessAborted(bus.get(), call.get(), abortRequested, error, opened);
  if (result == -ECANCELED) return Failed(ECANCELED);
  if (result < 0) return ServiceFailure(error, devicePath);
  int descriptor = -1;
  if (::sd_bus_message_read(opened.get(), "h", &descriptor) < 0 || descriptor < 0) {
    return Refuse(EIO, TextDeviceServiceFailed, devicePath, "no descriptor in the answer");
  }
  // The descriptor belongs to the reply, which is freed on return: keep a copy of our own.
  const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return Failed(errno);
  // Only reading was asked for; a descriptor that could write the card is not kept a moment.
  const int flags = ::fcntl(own, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) {
    ::close(own);
    return Refuse(0, TextDeviceServiceGaveWritable, devicePath);
  }
  TDeviceDescriptor device;
  device.Descriptor = own;
  return device;
}

}  // namespace fennolux
