/*
 * Appends one timestamped line per call to the file named by the setting, which is read on every
 * call. A static mutex serialises writers, and the file is reopened and closed each time. A file
 * that cannot be opened drops the message.
 */
#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/settings.h"

namespace lx {

void LXDebugLog(const std::string& message) {
  const std::string file = LXGlobalSettings().DebugLogFile;
  if (file.empty()) return;
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S", &tm);
  if (std::FILE* f = std::fopen(file.c_str(), "ab")) {
    std::fprintf(f, "%s : %s\n", stamp, message.c_str());
    std::fflush(f);
    std::fclose(f);
  }
}

}  // namespace lx
