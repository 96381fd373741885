// Loading a picture from an address: HTTP, HTTPS and FTP through libcurl.
// Certificates and host names are always verified, HTTPS never falls back to
// HTTP through a redirect, the HTTP status is checked, downloads are capped
// in size and stall time, and credentials never reach a log or a message.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/log.h"
#include "core/settings.h"
#include "core/stream.h"
#include "io/detect.h"
#include "io/lumirex_io.h"
#include "io/registry.h"

namespace lx {

namespace {

struct TLXAddress {
  std::string scheme;  // "http", "https" or "ftp"
  std::string user, password, host, path;
  int port = 0;
};

// Splits an address as the component documents it: scheme, optional
// user:password@, host, optional :port, and the path from the first "/".
bool ParseAddress(const std::string& url, TLXAddress& a, std::string* why) {
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::string rest;
  if (lower.rfind("http://", 0) == 0) {
    a.scheme = "http", a.port = 80, rest = url.substr(7);
  } else if (lower.rfind("https://", 0) == 0) {
    a.scheme = "https", a.port = 443, rest = url.substr(8);
  } else if (lower.rfind("ftp://", 0) == 0) {
    a.scheme = "ftp", a.port = 21, rest = url.substr(6);
  } else {
    *why = "not an http, https or ftp address";
    return false;
  }
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) {
    *why = "the address has no path";
    return false;
  }
  std::string hostPart = rest.substr(0, slash);
  a.path = rest.substr(slash);
  const size_t at = hostPart.rfind('@');
  if (at != std::string::npos) {
    const std::string cred = hostPart.substr(0, at);
    const size_t colon = cred.find(':');
    if (colon == std::string::npos) {
      *why = "the address names a user without a password";
      return false;
    }
    a.user = cred.substr(0, colon);
    a.password = cred.substr(colon + 1);
    hostPart = hostPart.substr(at + 1);
  }
  const size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    const std::string port = hostPart.substr(colon + 1);
    hostPart = hostPart.substr(0, colon);
    char* end = nullptr;
    const long p = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
    a.port = (p > 0 && p < 65536 && end && *end == 0) ? int(p) : 80;  // a port that is not a number gives 80
  }
  if (hostPart.empty()) {
    *why = "the address has no host";
    return false;
  }
  a.host = hostPart;
  return true;
}

struct TLXTransfer {
  TLXStream* out = nullptr;
  int64_t received = 0;
  int64_t limit = 0;
  bool tooLarge = false;
  curl_off_t lastNow = -1;
  TLumirexIO* io = nullptr;
};

size_t OnTransferData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TLXTransfer*>(user);
  const int64_t n = int64_t(size * count);
  if (t->limit > 0 && t->received + n > t->limit) {
    t->tooLarge = true;
    return 0;  // stops the transfer
  }
  if (t->out->Write(data, n) != n) return 0;
  t->received += n;
  return size_t(n);
}

int OnTransferProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<TLXTransfer*>(user);
  if (t->io->Aborting()) return 1;
  // Progress after each block that arrived, when the length is known.
  if (total > 0 && now != t->lastNow) {
    t->lastNow = now;
    t->io->DoProgress(t->io, int(std::min<curl_off_t>(100, now * 100 / total)));
  }
  return t->io->Aborting() ? 1 : 0;
}

void GlobalInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

bool TLumirexIO::Download(const std::string& url, TLXStream& into) {
  TLXProgressRecord pr;
  FillProgress(pr);
  TLXAddress a;
  std::string why;
  if (!ParseAddress(url, a, &why)) {
    pr.Fail(why);
    return false;
  }
  GlobalInit();
  CURL* c = curl_easy_init();
  if (!c) {
    pr.Fail("cannot start a download");
    return false;
  }
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  // The request goes to exactly the parsed host, port and path; the
  // credentials travel as options, never inside the address text.
  const std::string target = a.scheme + "://" + a.host + ":" + std::to_string(a.port) + a.path;
  char errbuf[CURL_ERROR_SIZE] = {};
  TLXTransfer t;
  t.out = &into;
  t.limit = s.DownloadMaxBytes;
  t.io = this;
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  // Redirects: a few, and never from HTTPS down to HTTP or to another scheme.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, a.scheme == "http" ? "http,https" : a.scheme.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/4.*");
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.DownloadCAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.DownloadCAFile.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(std::max(1, s.DownloadTimeoutSeconds)));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, s.DownloadTimeoutSeconds)));
  if (s.DownloadMaxBytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(s.DownloadMaxBytes));
  curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnTransferData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTransferProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (!a.user.empty() || !a.password.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, a.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, a.password.c_str());
    // Credentials of the address are for its host only, not for a redirect target.
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  if (!s.ProxyAddress.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXY, s.ProxyAddress.c_str());
    if (!s.ProxyUserName.empty()) curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, s.ProxyUserName.c_str());
    if (!s.ProxyPassword.empty()) curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, s.ProxyPassword.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment either
  }
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (rc == CURLE_OK) return true;
  // Messages name the host, never the address with its credentials.
  std::string msg;
  if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    msg = "download refused: larger than " + std::to_string(s.DownloadMaxBytes) + " bytes";
  else if (rc == CURLE_ABORTED_BY_CALLBACK)
    msg = "download aborted";
  else if (rc == CURLE_HTTP_RETURNED_ERROR)
    msg = "download failed: the server of " + a.host + " answered " + std::to_string(status);
  else
    msg = "download from " + a.host + " failed: " + std::string(curl_easy_strerror(rc));
  LXDebugLog("TLumirexIO.LoadFromURL: " + msg);
  pr.Fail(msg);
  return false;
}

bool TLumirexIO::LoadFromURL(const std::string& url) {
  if (ShouldRunAsync()) {
    RunAsync([this, url] { LoadFromURL(url); });
    return true;
  }
  aborting_ = false;
  TLXMemoryStream mem;
  if (!Download(url, mem) || aborting_) {
    aborting_ = true;
    DoFinishWork();
    return false;
  }
  mem.SetPosition(0);
  int32_t type = FindStreamFormat(mem);
  mem.SetPosition(0);
  if (type == lxfUnknown) {
    std::string path = url;
    const size_t q = path.find_first_of("?#");
    if (q != std::string::npos) path.resize(q);
    type = VideoFileTypeFromExtension(LXExtractFileExt(path));
  }
  return LoadFromStream(mem, type);
}

}  // namespace lx
