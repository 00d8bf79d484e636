// SPDX-License-Identifier: GPL-3.0-or-later
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "updater/HttpClient.h"

namespace fennolux {
namespace {

struct TEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct TListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks share during one transfer.
struct TTransfer {
  CURL* Handle = nullptr;
  IHttpReceiver* Receiver = nullptr;
  bool Begun = false;
  // Whether the response whose headers are arriving named a Location.
  bool Location = false;
  std::exception_ptr Failure;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// At the blank line that ends a response's headers: the final response goes to Begin;
// interim (1xx) responses and redirects that curl is about to follow do not.
size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<TTransfer*>(context);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  // Each response starts with its status line; the headers of the one before are gone.
  if (line.starts_with("HTTP/")) transfer.Location = false;
  if (StartsWithNoCase(line, "location:")) {
    // curl follows a 3xx that names a Location, and ignores an empty one.
    line.remove_prefix(9);
    transfer.Location = line.find_first_not_of(" \t\r\n") != std::string_view::npos;
  }
  if (line != "\r\n" && line != "\n") return bytes;
  try {
    long status = 0;
    curl_easy_getinfo(transfer.Handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return bytes;
    // A redirect curl follows (CURLINFO_REDIRECT_URL stays empty while it follows them): its
    // body is not handed over, and the next response is judged. Too many redirects, or one
    // to another scheme, end the transfer in an error of curl's.
    if (status >= 300 && status < 400 && transfer.Location) return bytes;
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer.Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    transfer.Begun = true;
    return transfer.Receiver->Begin(status, static_cast<int64_t>(length)) ? bytes : 0;
  } catch (...) {
    transfer.Failure = std::current_exception();
    return 0;
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<TTransfer*>(context);
  const size_t bytes = size * count;
  // The body of a response that was not handed to Begin (a redirect followed) is not ours.
  if (!transfer.Begun) return bytes;
  try {
    // curl may hand over more than its buffer size; the receiver never gets more than a chunk.
    for (size_t done = 0; done < bytes;) {
      const size_t piece = std::min(HttpChunkBytes, bytes - done);
      if (!transfer.Receiver->Receive({reinterpret_cast<const uint8_t*>(data) + done, piece})) return 0;
      done += piece;
    }
  } catch (...) {
    transfer.Failure = std::current_exception();
    return 0;
  }
  return bytes;
}

int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<TTransfer*>(context);
  return transfer.Receiver->StopRequested() ? 1 : 0;
}

}  // namespace

TCurlHttpClient::TCurlHttpClient() {
  // Once per process, before any handle: curl_global_init is not safe to race with itself.
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool TCurlHttpClient::Get(const std::string& url, const std::string& userAgent, IHttpReceiver& receiver) {
  const std::unique_ptr<CURL, TEasyDeleter> handle(curl_easy_init());
  if (!handle) return false;
  // Every cache on the way is asked for a fresh copy, as a reload would.
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  if (headers != nullptr) headers = curl_slist_append(headers, "Pragma: no-cache");
  const std::unique_ptr<curl_slist, TListDeleter> headerList(headers);
  if (!headerList) return false;

  TTransfer transfer;
  transfer.Handle = handle.get();
  transfer.Receiver = &receiver;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  // A worker thread must not get curl's timeout signals.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A list entry could name any URL: only the web's schemes, also after a redirect.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, TransferTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, LowSpeedBytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, LowSpeedSeconds);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(HttpChunkBytes));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode result = curl_easy_perform(h);
  if (transfer.Failure) std::rethrow_exception(transfer.Failure);
  return result == CURLE_OK && transfer.Begun;
}

}  // namespace fennolux
