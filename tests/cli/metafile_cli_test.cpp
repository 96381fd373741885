// lumirex convert on metafiles: drawn without a display, at the natural size
// or the one --set asks for; the output opens in ImageMagick.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

const std::string kCli = LUMIREX_CLI_PATH;

int Cli(const std::string& args, std::string* out) {
  // No display: the tool must draw (text included) on its own.
  return lxtest::Run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + kCli + " " + args, out);
}

}  // namespace

TEST(MetafileCli, ConvertsWithoutADisplayAtTheAskedSize) {
  ASSERT_FALSE(kCli.empty()) << "the lumirex tool was not built";
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/identify"));
  std::string out;
  const int formats = lxtest::Run(kCli + " formats", &out);
  ASSERT_EQ(formats, 0);
  const std::string in = "'" + lxtest::Corpus("libwmf-examples/text.wmf") + "' ";
  const std::string png = lxtest::TempDir() + "/metafile-cli.png";
  struct Row {
    std::string sets, size;
  };
  const Row rows[] = {
      {"", ""},
      {"--set MetafileWidth=300 --set MetafileHeight=-1", "300x"},
      {"--set MetafileMaxSize=40", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sets);
    ASSERT_EQ(Cli("convert " + in + "'" + png + "' " + r.sets, &out), 0) << out;
    EXPECT_EQ(out, "") << "nothing on stderr";
    ASSERT_EQ(lxtest::Run("/usr/bin/identify -format %wx%h '" + png + "'", &out), 0) << out;
    if (!r.size.empty()) EXPECT_EQ(out.rfind(r.size, 0), 0u) << out;
    if (r.sets.find("MaxSize=40") != std::string::npos) {
      const int w = std::stoi(out), h = std::stoi(out.substr(out.find('x') + 1));
      EXPECT_EQ(std::max(w, h), 40) << out;
    }
  }
  EXPECT_EQ(Cli("convert " + in + "'" + png + "' --set MetafileWidth=wide", &out), 2);
}
