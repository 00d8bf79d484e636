// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fennolux {

/// Largest piece of a body handed to IHttpReceiver::Receive at once: the updater's read
/// chunk, so a download goes through one such buffer straight into its file.
inline constexpr size_t HttpChunkBytes = 4096;

/// What one GET hands over, in order: Begin once, then the body piece by piece.
/// Thread contract: called on the thread that called IHttpClient::Get, during that call.
class IHttpReceiver {
 public:
  virtual ~IHttpReceiver() = default;
  /// The final response's status and its announced Content-Length (-1 when it announced
  /// none), after any redirects followed and before any byte of the body. False ends the
  /// transfer, and Get returns false.
  virtual bool Begin(long status, int64_t contentLength) = 0;
  /// The next piece of the body, 1 to HttpChunkBytes bytes. False ends the transfer.
  virtual bool Receive(std::span<const uint8_t> piece) = 0;
  /// Asked now and then, also while nothing arrives; true ends the transfer at once (the
  /// program is closing).
  virtual bool StopRequested() const { return false; }
};

/// HTTP behind one call, so the updater's logic runs against a fake as well as the network.
class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  /// Fetches `url` with GET, sending `userAgent` and asking every cache on the way for a
  /// fresh copy. True when the server's whole response arrived with no error, no timeout
  /// and no receiver asking to stop; a body cut short is an error. Throws only what the
  /// receiver throws, after ending the transfer.
  virtual bool Get(const std::string& url, const std::string& userAgent, IHttpReceiver& receiver) = 0;
};

/// IHttpClient over libcurl. Plain HTTP and HTTPS only (no file:, ftp: or other schemes,
/// also not through a redirect), at most five redirects. Proxies come from the usual
/// environment variables (http_proxy, https_proxy, no_proxy), as libcurl reads them.
/// Thread contract: one Get at a time per object; several objects may work in parallel.
class TCurlHttpClient final : public IHttpClient {
 public:
  TCurlHttpClient();
  bool Get(const std::string& url, const std::string& userAgent, IHttpReceiver& receiver) override;

  /// Longest wait for the connection to the server (or proxy), in seconds.
  long ConnectTimeoutSeconds = 15;
  /// Longest whole transfer, in seconds: a dead or trickling server cannot hold the
  /// updater for ever. Generous, since a program file may be large and the line slow.
  long TransferTimeoutSeconds = 1800;
  /// A transfer slower than LowSpeedBytes per second for this many seconds is given up.
  long LowSpeedSeconds = 60;
  long LowSpeedBytes = 16;
};

}  // namespace fennolux
