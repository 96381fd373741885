// Downloads through libcurl for the media module. Certificates and host
// names are always verified; the caller chooses which schemes a redirect
// may lead to; the HTTP status is checked; size and stall time are capped.
#include <curl/curl.h>

#include <algorithm>

#include "media/media_internal.h"

namespace lx::media {

namespace {

// State shared by the two callbacks through the user pointer: the request, the bytes accepted so
// far, and why the transfer stopped.
struct Transfer {
  const DownloadRequest* req = nullptr;
  int64_t received = 0;
  bool tooLarge = false, aborted = false;
  // Starts at -1 so that the first progress call always reports, since libcurl's byte counts are
  // never negative.
  curl_off_t lastNow = -1;
};

// Returning fewer bytes than were handed in makes libcurl stop with a write error. For example,
// with MaxBytes 1000, 900 received and a 200-byte block, 1100 passes the cap, so the block is
// refused and only accepted bytes are counted.
size_t TransferData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->req->MaxBytes > 0 && t->received + int64_t(n) > t->req->MaxBytes) {
    t->tooLarge = true;
    return 0;  // stops the transfer
  }
  if (t->req->OnData && !t->req->OnData(data, n)) return 0;
  t->received += int64_t(n);
  return n;
}

int TransferProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->req->OnProgress) return 0;
  // When the total is unknown (0), every call still reaches OnProgress, so the caller's abort
  // check keeps running while nothing arrives.
  if (now == t->lastNow && total > 0) return 0;  // report once per block that arrived
  t->lastNow = now;
  if (!t->req->OnProgress(int64_t(now), int64_t(std::max<curl_off_t>(total, 0)))) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

}  // namespace

void Download(const DownloadRequest& r, DownloadResult& out) {
  out = DownloadResult{};
  // The static runs curl_global_init once per process. If it fails, every later call gets no
  // handle.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CURL* c = initialised ? curl_easy_init() : nullptr;
  if (!c) {
    out.Error = "cannot start a download";
    return;
  }
  Transfer t;
  t.req = &r;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, r.Url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, r.RedirProtocols.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/4.*");
  // HTTP answers of 400 and above make curl_easy_perform fail; the status is still read below for
  // the message.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!r.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.CAFile.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The timeout is at least one second. It bounds both connecting and stalls, because less than 1
  // byte/s for that long aborts the transfer.
  const long timeout = std::max(1, r.TimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout);
  if (r.MaxBytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(r.MaxBytes));
  curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, TransferData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, TransferProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (!r.User.empty() || !r.Password.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, r.User.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, r.Password.c_str());
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);  // not to a redirect's other host
  }
  if (!r.Proxy.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXY, r.Proxy.c_str());
    if (!r.ProxyUser.empty()) curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, r.ProxyUser.c_str());
    if (!r.ProxyPassword.empty()) curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, r.ProxyPassword.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment either
  }
  const CURLcode rc = curl_easy_perform(c);
  // Read before cleanup, because the handle is gone afterwards.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.HttpStatus);
  curl_easy_cleanup(c);
  out.Ok = rc == CURLE_OK;
  out.Aborted = t.aborted || rc == CURLE_ABORTED_BY_CALLBACK;
  // libcurl can also refuse because of the announced length before any data arrives, so its code
  // is checked as well as the callback's flag.
  out.TooLarge = t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED;
  if (!out.Ok) out.Error = curl_easy_strerror(rc);
}

}  // namespace lx::media
