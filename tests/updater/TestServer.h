// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace fennolux::test {

/// How the test server answers one path.
struct TServedFile {
  enum class TShape {
    Whole,       ///< status and body with a Content-Length
    NoLength,    ///< the body in chunks, without a Content-Length
    CutHalfway,  ///< a Content-Length, half the body, then the connection closes
    Held,        ///< half the body, then nothing until Release (at most 20 s), then the rest
  };
  int Status = 200;
  std::string Body;
  TShape Shape = TShape::Whole;
  /// Sent as the Location header when not empty (a redirect).
  std::string Location = {};
};

/// A real HTTP server on 127.0.0.1 and a port of its own, for the updater's downloads.
/// Paths it does not know get 404 with a small error page. Records every request.
class TTestServer {
 public:
  TTestServer();
  ~TTestServer();
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;

  void Put(const std::string& path, TServedFile file);
  void Put(const std::string& path, const std::string& body);
  /// "127.0.0.1:port".
  std::string Host() const;
  /// "http://127.0.0.1:port" + path.
  std::string Url(const std::string& path) const;

  struct TRequest {
    std::string Path;
    std::string UserAgent;
    std::string CacheControl;
    std::string Pragma;
  };
  std::vector<TRequest> Requests() const;
  bool Requested(const std::string& path) const;
  /// Lets held answers go on.
  void Release();

 private:
  std::unique_ptr<httplib::Server> Server;
  int Port = 0;
  std::thread Listener;
  mutable std::mutex Lock;
  std::condition_variable Changed;
  bool Released = false;
  std::map<std::string, TServedFile> Files;
  std::vector<TRequest> Log;
};

/// A port on 127.0.0.1 where nothing listens (bound once, then let go).
int UnusedPort();

}  // namespace fennolux::test
