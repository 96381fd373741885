// Downloads against servers this test starts on 127.0.0.1: plain HTTP,
// HTTPS with a certificate of a test authority (trusted through the
// DownloadCAFile setting) and with an untrusted one, redirects, a missing
// page, a stalling server, and a proxy that wants credentials.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/settings.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

namespace {

// The test server. In proxy mode it requires Basic credentials matching the ones the proxy test
// sets, answers 407 otherwise, and logs each absolute URL to "proxied" before fetching it.
// Otherwise it serves /redirect and /to-http (to the HTTP port given in the query) as 302s. It
// serves /slow as 1 KB every 0.1 s against a 10 MB length, and nolength- names without
// Content-Length, closing the connection instead. Missing files get a 404 HTML page. It binds port
// 0 and prints the chosen port, and wraps the socket in TLS when a certificate and key are given.
const char kServer[] = R"PY(
import base64, http.server, os, ssl, sys, time, urllib.request
mode, root = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def reply(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        for k, v in headers: self.send_header(k, v)
        if length: self.send_header("Content-Length", str(len(body)))
        else: self.send_header("Connection", "close"); self.close_connection = True
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if mode == "proxy":
            want = "Basic " + base64.b64encode(b"puser:ppass").decode()
            if self.headers.get("Proxy-Authorization", "") != want:
                return self.reply(407, b"no", [("Proxy-Authenticate", 'Basic realm="p"')])
            with open(os.path.join(root, "proxied"), "a") as f: f.write(self.path + "\n")
            return self.reply(200, urllib.request.urlopen(self.path).read())
        name, _, query = self.path.partition("?")
        if name == "/redirect": return self.reply(302, b"", [("Location", "/pic.png")])
        if name == "/to-http": return self.reply(302, b"", [("Location", "http://127.0.0.1:" + query + "/pic.png")])
        if name == "/slow":
            self.send_response(200); self.send_header("Content-Length", "10000000"); self.end_headers()
            for i in range(300):
                try: self.wfile.write(b"\0" * 1024); self.wfile.flush()
                except Exception: return
                time.sleep(0.1)
            return
        path = os.path.join(root, os.path.basename(name.rstrip("/").replace("nolength-", "")))
        if not os.path.isfile(path): return self.reply(404, b"<html>not found</html>", [("Content-Type", "text/html")])
        data = open(path, "rb").read()
        self.reply(200, data, [("Content-Type", "image/png")], length=not name.startswith("/nolength-"))
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
if len(sys.argv) > 4:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(sys.argv[3], sys.argv[4])
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// Starts one server process per instance and reads back its port; port stays 0 if the server never
// reports one.
struct Server {
  pid_t pid = 0;
  int port = 0;
  Server(const std::string& dir, const std::string& mode, const std::string& cert = "", const std::string& key = "") {
    // The port file name joins the mode and the certificate's base name so the four servers never
    // share one. For an empty cert, rfind gives npos, npos + 1 wraps to 0, and the suffix is
    // empty: "http.port".
    const std::string script = dir + "/server.py", portFile = dir + "/" + mode + cert.substr(cert.rfind('/') + 1) + ".port";
    std::ofstream(script) << kServer;
    std::remove(portFile.c_str());
    std::string out;
    // The shell backgrounds python with stdout into the port file and echoes $!, which is the pid
    // parsed next.
    lxtest::Run("/usr/bin/python3 '" + script + "' " + mode + " '" + dir + "' " + cert + " " + key + " > '" + portFile +
                    "' 2>/dev/null & echo $!",
                &out);
    pid = pid_t(std::stol(out));
    // Polls the port file up to 200 times at 20 ms, about 4 s in all, until a whole number can be
    // read.
    for (int i = 0; i < 200 && port == 0; ++i) {
      std::ifstream f(portFile);
      if (!(f >> port)) {
        port = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  ~Server() {
    if (pid > 0) kill(pid, SIGKILL);
  }
};

class UrlLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = lxtest::TempDir() + "/www";
    lxtest::Run("mkdir -p '" + dir_ + "'");
    // A picture to serve, written by a peer tool.
    ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 7x5 gradient:red-blue '" + dir_ + "/pic.png'"), 0);
    const std::string d = "'" + dir_ + "/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    ASSERT_EQ(lxtest::Run("cd '" + dir_ + "' && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -subj /CN=TestCA"
                          " && openssl req" + ec + " -keyout srv.key -out srv.csr -subj /CN=127.0.0.1"
                          " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext"
                          " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem"
                          " -days 2 -extfile ext"
                          " && openssl req -x509" + ec + " -keyout bad.key -out bad.pem -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1"),
              0);
    http_ = new Server(dir_, "http");
    https_ = new Server(dir_, "http", dir_ + "/srv.pem", dir_ + "/srv.key");
    untrusted_ = new Server(dir_, "http", dir_ + "/bad.pem", dir_ + "/bad.key");
    proxy_ = new Server(dir_, "proxy");
    // A zero port means a server never came up, which fails every test in the suite here.
    ASSERT_TRUE(http_->port && https_->port && untrusted_->port && proxy_->port);
  }
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
    delete untrusted_;
    delete proxy_;
  }
  // Each test starts trusting the test authority; tests that clear it rely on TearDown and the
  // next SetUp to restore it.
  void SetUp() override { lx::LXGlobalSettings().DownloadCAFile = dir_ + "/ca.pem"; }
  void TearDown() override {
    auto& s = lx::LXGlobalSettings();
    s.DownloadCAFile.clear();
    s.ProxyAddress.clear();
    s.ProxyUserName.clear();
    s.ProxyPassword.clear();
    // Restores the download limit to 512 MiB (512 << 20 = 536870912 bytes) after tests that lower
    // it.
    s.DownloadMaxBytes = int64_t(512) << 20;
  }
  static std::string Http(const std::string& path) { return "http://127.0.0.1:" + std::to_string(http_->port) + path; }
  static std::string Https(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(https_->port) + path;
  }
  // Success means the served 7x5 picture was decoded as PNG, not only that a load returned true.
  static bool Loaded(lx::TLumirexIO& io) {
    return io.Bitmap()->Width() == 7 && io.Bitmap()->Height() == 5 && io.Params().FileType == lx::lxfPNG;
  }
  static inline std::string dir_;
  static inline Server *http_, *https_, *untrusted_, *proxy_;
};

TEST_F(UrlLoad, HttpWithAndWithoutLengthRedirectsAndCapitals) {
  // Covers a known length, a streamed body without one, a relative redirect and an upper-case
  // scheme. Progress must end at exactly 100 and never pass it, even when the total is unknown.
  for (const std::string& url : {Http("/pic.png"), Http("/nolength-pic.png"), Http("/redirect"),
                                 "HTTP://127.0.0.1:" + std::to_string(http_->port) + "/pic.png"}) {
    SCOPED_TRACE(url);
    lx::TLumirexIO io;
    int last = -1;
    bool over100 = false;
    io.OnProgress = [&](lx::TLumirexIO*, int p) {
      over100 |= p > 100;
      last = p;
    };
    EXPECT_TRUE(io.LoadFromURL(url));
    EXPECT_TRUE(Loaded(io));
    EXPECT_FALSE(over100);
    EXPECT_EQ(last, 100);
  }
  lx::TLumirexIO io;  // LoadFromFile hands addresses on
  EXPECT_TRUE(io.LoadFromFile(Http("/pic.png")));
  EXPECT_TRUE(Loaded(io));
}

TEST_F(UrlLoad, FailuresAreNeverDecoded) {
  lx::TLumirexIO io;
  // A 404, a URL without a path, user info in the host, an unsupported scheme and a closed port
  // must all fail and set Aborting.
  for (const std::string& url : std::vector<std::string>{Http("/missing.png"), "http://127.0.0.1:" + std::to_string(http_->port), "http://user@127.0.0.1/x.png",
        "gopher://127.0.0.1/x.png", "http://127.0.0.1:1/x.png"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(io.LoadFromURL(url));
    EXPECT_TRUE(io.Aborting());
  }
  lx::LXGlobalSettings().DownloadMaxBytes = 100;  // the picture is larger
  EXPECT_FALSE(io.LoadFromURL(Http("/pic.png")));
  // The command-line tool says why a download failed.
  const std::string cli = LUMIREX_CLI_PATH;
  if (cli.empty()) return;
  const std::string out = lxtest::TempDir() + "/url-out.png";
  for (const auto& [url, reason] : std::vector<std::pair<std::string, std::string>>{
           {Http("/missing.png"), "answered 404"}, {"http://127.0.0.1:1/x.png", "127.0.0.1 failed"}}) {
    std::string said;
    // The tool exits with status 1 and names the reason on its output, which is captured together
    // with stderr.
    EXPECT_EQ(lxtest::Run("'" + cli + "' convert '" + url + "' '" + out + "' 2>&1", &said), 1);
    EXPECT_NE(said.find(reason), std::string::npos) << said;
  }
}

TEST_F(UrlLoad, CertificatesAreVerifiedAndHttpsNeverFallsBackToHttp) {
  lx::TLumirexIO io;
  EXPECT_TRUE(io.LoadFromURL(Https("/pic.png")));
  EXPECT_TRUE(Loaded(io));
  lx::TLumirexIO bad;
  // A self-signed certificate fails even though its name matches.
  EXPECT_FALSE(bad.LoadFromURL("https://127.0.0.1:" + std::to_string(untrusted_->port) + "/pic.png"));
  lx::LXGlobalSettings().DownloadCAFile.clear();  // the test authority is not trusted by the system
  EXPECT_FALSE(bad.LoadFromURL(Https("/pic.png")));
  lx::LXGlobalSettings().DownloadCAFile = dir_ + "/ca.pem";
  // A redirect from HTTPS to a plain HTTP address is refused, not followed.
  EXPECT_FALSE(bad.LoadFromURL(Https("/to-http?" + std::to_string(http_->port))));
  EXPECT_TRUE(bad.Aborting());
}

TEST_F(UrlLoad, AbortStopsASlowDownload) {
  lx::TLumirexIO io;
  int calls = 0;
  // Aborts from the fourth progress call on. The server would take about 30 s (300 chunks at 0.1
  // s), so finishing under 10 s shows the abort cut the transfer short.
  io.OnProgress = [&](lx::TLumirexIO* sender, int) {
    if (++calls > 3) sender->SetAborting(true);
  };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(io.LoadFromURL(Http("/slow")));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(io.Aborting());
}

TEST_F(UrlLoad, ProxyWithCredentials) {
  auto& s = lx::LXGlobalSettings();
  s.ProxyAddress = "http://127.0.0.1:" + std::to_string(proxy_->port);
  s.ProxyUserName = "puser";
  s.ProxyPassword = "wrong";
  lx::TLumirexIO io;
  // A wrong password draws a 407 and the load fails, and the proxy logs nothing for it.
  EXPECT_FALSE(io.LoadFromURL(Http("/pic.png")));
  s.ProxyPassword = "ppass";
  EXPECT_TRUE(io.LoadFromURL(Http("/pic.png")));
  EXPECT_TRUE(Loaded(io));
  std::ifstream log(dir_ + "/proxied");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  // Requests through a proxy carry the absolute URL, so the log's first line is the full address
  // of the successful fetch.
  EXPECT_EQ(line, Http("/pic.png"));
}

}  // namespace
