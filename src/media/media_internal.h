// Shared by the media module's two halves.
#pragma once

#include <string>

#include "media/media_api.h"

namespace lx::media {

void Log(const std::string& line);
void InitVideoLog();
Video* OpenVideo(const std::string& fileName, int64_t maxPixels, std::string* why);
void Download(const DownloadRequest& request, DownloadResult& result);

}  // namespace lx::media
