// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/updater/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <httplib.h>

namespace fennolux::test {

// The constructor registers one GET handler for every path, binds a free loopback port and starts
// the listener thread. It returns only once the accept loop runs, so a test can send requests as
// soon as the server is constructed.
TTestServer::TTestServer() : Server(std::make_unique<httplib::Server>()) {
  // The handler logs the request and copies the entry for its path while holding Lock. It answers
  // only after releasing Lock, so a slow or held answer never keeps Put, Requests or Release
  // waiting.
  Server->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    TServedFile file;
    bool known = false;
    {
      std::lock_guard guard(Lock);
      // Every request is logged before the lookup, whether its path is known or not, so Requested
      // also reports paths that got 404.
      Log.push_back({request.path, request.get_header_value("User-Agent"), request.get_header_value("Cache-Control"),
                     request.get_header_value("Pragma")});
      const auto found = Files.find(request.path);
      if (found != Files.end()) {
        // The entry is copied, so a later Put for the same path changes later answers but not this
        // one.
        file = found->second;
        known = true;
      }
    }
    if (!known) {
      response.status = 404;
      response.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
      return;
    }
    response.status = file.Status;
    if (!file.Location.empty()) response.set_header("Location", file.Location);
    // The body is shared with the content-provider lambdas below, because they run after this
    // handler has returned.
    auto body = std::make_shared<std::string>(file.Body);
    switch (file.Shape) {
      case TServedFile::TShape::Whole:
        response.set_content(*body, "application/octet-stream");
        break;
      case TServedFile::TShape::NoLength:
        // Chunked encoding sends no Content-Length, so the client learns the size only when the
        // last chunk arrives.
        response.set_chunked_content_provider("application/octet-stream", [body](size_t, httplib::DataSink& sink) {
          sink.write(body->data(), body->size());
          sink.done();
          return true;
        });
        break;
      case TServedFile::TShape::CutHalfway:
        // The full length is announced, but only half is written before the provider returns
        // false. For a 10-byte body the client receives 5 bytes and then the connection ends.
        response.set_content_provider(body->size(), "application/octet-stream",
                                      [body](size_t, size_t, httplib::DataSink& sink) {
                                        sink.write(body->data(), body->size() / 2);
                                        return false;  // closes the connection
                                      });
        break;
      case TServedFile::TShape::Held:
        // The first call, at offset 0, writes the first half. The next call waits on Changed until
        // Released is true or 20 seconds pass, then writes from offset to the end.
        response.set_content_provider(body->size(), "application/octet-stream",
                                      [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                        if (offset == 0) {
                                          sink.write(body->data(), body->size() / 2);
                                          return true;
                                        }
                                        // Released is read only under Lock. The wait gives the
                                        // lock up while it sleeps, so Release can take it and set
                                        // the flag.
                                        std::unique_lock guard(Lock);
                                        Changed.wait_for(guard, std::chrono::seconds(20), [this] { return Released; });
                                        guard.unlock();
                                        sink.write(body->data() + offset, body->size() - offset);
                                        return true;
                                      });
        break;
    }
  });
  // A port of zero or below means no port on the loopback address could be bound.
  Port = Server->bind_to_any_port("127.0.0.1");
  if (Port <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
  // The socket listens from the bind on; connections wait until the loop accepts them.
  Listener = std::thread([this] { Server->listen_after_bind(); });
  // stop() before the loop runs would be missed, and the loop would then wait for ever.
  while (!Server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Release comes first, so a Held answer still waiting goes on at once. The loop is then stopped
// and the thread joined.
TTestServer::~TTestServer() {
  Release();
  Server->stop();
  Listener.join();
}

void TTestServer::Put(const std::string& path, TServedFile file) {
  std::lock_guard guard(Lock);
  // A second Put for the same path replaces the first.
  Files[path] = std::move(file);
}

// A plain body is answered with status 200, sent whole with its Content-Length.
void TTestServer::Put(const std::string& path, const std::string& body) { Put(path, TServedFile{200, body}); }

std::string TTestServer::Host() const { return "127.0.0.1:" + std::to_string(Port); }

std::string TTestServer::Url(const std::string& path) const { return "http://" + Host() + path; }

std::vector<TTestServer::TRequest> TTestServer::Requests() const {
  std::lock_guard guard(Lock);
  // The copy is taken under Lock, so the caller can read it while the handler keeps appending.
  return Log;
}

bool TTestServer::Requested(const std::string& path) const {
  std::lock_guard guard(Lock);
  for (const TRequest& request : Log) {
    if (request.Path == path) return true;
  }
  return false;
}

// Released is never set back to false, so every Held answer after this call goes on without
// waiting.
void TTestServer::Release() {
  {
    std::lock_guard guard(Lock);
    Released = true;
  }
  // Waiters check Released again under Lock, so it is enough to notify after the lock is released.
  Changed.notify_all();
}

// The socket is bound with port 0, so the kernel picks a free loopback port. getsockname reads
// that port back, and the socket is closed, so nothing listens there.
int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  ::close(fd);
  // sin_port is in network byte order; ntohs turns it into the port number the caller uses.
  return ntohs(address.sin_port);
}

}  // namespace fennolux::test
