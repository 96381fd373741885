// Loading a picture from an address: HTTP, HTTPS and FTP through the media
// module's libcurl.
// Certificates and host names are always verified, HTTPS never falls back to
// HTTP through a redirect, the HTTP status is checked, downloads are capped
// in size and stall time, and credentials never reach a log or a message.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/log.h"
#include "core/settings.h"
#include "core/stream.h"
#include "io/detect.h"
#include "io/lumirex_io.h"
#include "image/storage.h"
#include "io/registry.h"
#include "media/media_api.h"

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

}  // namespace

namespace {

// Where a download lands: one block from the image allocator (large blocks
// come with big pages, which spares most of the cost of touching fresh
// memory), reserved at once when the length is known.
class TLXDownloadStream : public TLXStream {
 public:
  TLXDownloadStream() = default;
  ~TLXDownloadStream() override { LXFreeBlock(block_); }
  TLXDownloadStream(const TLXDownloadStream&) = delete;
  TLXDownloadStream& operator=(const TLXDownloadStream&) = delete;

  bool Reserve(int64_t n) {
    if (n <= cap_) return true;
    uint8_t* b = LXAllocBlock(n, lxakGlobal);
    if (!b) return false;
    if (size_ > 0) std::memcpy(b, block_, size_t(size_));
    LXFreeBlock(block_);
    block_ = b;
    cap_ = n;
    return true;
  }
  int64_t Read(void* buf, int64_t count) override {
    if (count <= 0 || pos_ >= size_) return 0;
    const int64_t n = std::min(count, size_ - pos_);
    std::memcpy(buf, block_ + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  /// The most bytes the stream takes (0: no limit): a write past it is
  /// refused, and the buffer never grows beyond it.
  void SetLimit(int64_t n) { limit_ = n; }
  int64_t Write(const void* buf, int64_t count) override {
    if (count <= 0) return 0;
    if (limit_ > 0 && pos_ + count > limit_) return 0;
    if (pos_ + count > cap_) {
      int64_t want = std::max(pos_ + count, cap_ * 2 + (int64_t(1) << 20));
      if (limit_ > 0) want = std::min(want, limit_);
      if (!Reserve(want)) return 0;
    }
    std::memcpy(block_ + pos_, buf, size_t(count));
    pos_ += count;
    size_ = std::max(size_, pos_);
    return count;
  }
  int64_t Seek(int64_t offset, TLXSeekOrigin origin) override {
    const int64_t base = origin == TLXSeekOrigin::Begin ? 0 : origin == TLXSeekOrigin::Current ? pos_ : size_;
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
  }
  int64_t Size() override { return size_; }
  bool SetSize(int64_t) override { return false; }

 private:
  uint8_t* block_ = nullptr;
  int64_t cap_ = 0, size_ = 0, pos_ = 0, limit_ = 0;
};

}  // namespace

bool TLumirexIO::Download(const std::string& url, TLXStream& into) {
  TLXAddress a;
  std::string why;
  if (!ParseAddress(url, a, &why)) {
    FailOp(why);
    return false;
  }
  const media::Api* api = media::LoadNetModule(&why);
  if (!api) {
    FailOp(why);
    return false;
  }
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  media::DownloadRequest r;
  // The request goes to exactly the parsed host, port and path; the
  // credentials travel beside the address, never inside its text.
  r.Url = a.scheme + "://" + a.host + ":" + std::to_string(a.port) + a.path;
  r.User = a.user;
  r.Password = a.password;
  r.Proxy = s.ProxyAddress;
  r.ProxyUser = s.ProxyUserName;
  r.ProxyPassword = s.ProxyPassword;
  r.CAFile = s.DownloadCAFile;
  // Redirects never lead from HTTPS down to HTTP, nor to another scheme.
  r.RedirProtocols = a.scheme == "http" ? "http,https" : a.scheme;
  r.MaxBytes = s.DownloadMaxBytes;
  r.TimeoutSeconds = s.DownloadTimeoutSeconds;
  auto* buffer = dynamic_cast<TLXDownloadStream*>(&into);
  if (buffer) buffer->SetLimit(s.DownloadMaxBytes);
  bool overCap = false;
  int64_t received = 0;
  r.OnData = [&into, &overCap, &received, &s](const void* p, size_t n) {
    // Refused as soon as the bytes received pass the cap, whatever the
    // server announced.
    if (s.DownloadMaxBytes > 0 && received + int64_t(n) > s.DownloadMaxBytes) {
      overCap = true;
      return false;
    }
    received += int64_t(n);
    return into.Write(p, int64_t(n)) == int64_t(n);
  };
  bool reserved = false;
  r.OnProgress = [this, buffer, &reserved, &s](int64_t now, int64_t total) {
    if (total > 0) {
      if (!reserved) {
        // A known length within the cap: room for all of it at once.
        reserved = true;
        if (buffer && (s.DownloadMaxBytes <= 0 || total <= s.DownloadMaxBytes)) buffer->Reserve(total);
      }
      DoProgress(this, int(std::min<int64_t>(100, now * 100 / total)));
    }
    return !aborting_ && !abortRequest_;
  };
  media::DownloadResult res;
  api->Download(r, res);
  if (res.Ok && !aborting_ && !abortRequest_) return true;
  // Messages name the host, never the address with its credentials.
  std::string msg;
  if (res.TooLarge || overCap)
    msg = "download refused: larger than " + std::to_string(s.DownloadMaxBytes) + " bytes";
  else if (res.Aborted || aborting_ || abortRequest_)
    msg = "download aborted";
  else if (res.HttpStatus >= 400)
    msg = "download failed: the server of " + a.host + " answered " + std::to_string(res.HttpStatus);
  else
    msg = "download from " + a.host + " failed: " + res.Error;
  LXDebugLog("TLumirexIO.LoadFromURL: " + msg);
  FailOp(msg);
  return false;
}

bool TLumirexIO::LoadFromURL(const std::string& url) {
  WaitForRunningJob();
  if (ShouldRunAsync()) {
    RunAsync([this, url] { LoadFromURL(url); });
    return true;
  }
  ClearOutcome();
  if (!IsWorkerThread()) abortRequest_ = false;
  TLXDownloadStream mem;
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
