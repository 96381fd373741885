// The component's multi-image saves: several pictures into one file of a
// format that holds several (TIFF pages, DCX pages, icon entries, GIF frames).
#include <memory>
#include <new>

#include "codecs/gif/gif_codec.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/pcx/pcx_codec.h"
#include "codecs/tiff/tiff_writer.h"
#include "core/safe_file.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"

namespace lx {

// These four are the only types that WriteImages dispatches to a writer.
bool TLumirexIO::CanSaveImages(int32_t fileType) {
  return fileType == lxfTIFF || fileType == lxfGIF || fileType == lxfDCX || fileType == lxfICO;
}

// Collects the pictures and their parameters into parallel lists and dispatches by type.
// Exceptions are turned into failures, and the answer is read from the job's flag, the one that
// the progress record was filled with.
bool TLumirexIO::WriteImages(TLXStream& s, const std::vector<TLXImageItem>& images, int32_t fileType, TJob& job) {
  TLXProgressRecord pr;
  FillProgress(pr, job);
  if (images.empty()) {
    pr.Fail("no image to save");
    return false;
  }
  // Items without parameters get a copy of the component's, one each, so
  // what one writer adjusts does not reach the next picture.
  std::vector<std::unique_ptr<TIOParams>> own;
  std::vector<TLXBitmap*> bitmaps;
  std::vector<TIOParams*> params;
  for (size_t i = 0; i < images.size(); ++i) {
    if (!images[i].Bitmap || images[i].Bitmap->IsEmpty()) {
      // The index is 0-based: an empty second item gives "picture 1 holds no image", and nothing
      // is written.
      pr.Fail("picture " + std::to_string(i) + " holds no image");
      return false;
    }
    bitmaps.push_back(images[i].Bitmap);
    TIOParams* p = images[i].Params;
    if (!p) {
      own.push_back(std::make_unique<TIOParams>());
      own.back()->Assign(*params_);
      p = own.back().get();
    }
    params.push_back(p);
  }
  try {
    switch (fileType) {
      case lxfTIFF:
        WriteTiffPages(s, bitmaps, params, pr);
        break;
      case lxfDCX:
        WriteDcxPages(s, bitmaps, params, pr);
        break;
      case lxfGIF: {
        std::vector<TLXGifFrame> frames;
        for (size_t i = 0; i < bitmaps.size(); ++i) frames.push_back(TLXGifFrame{bitmaps[i], params[i]});
        // The first item's parameters also serve as the animation-wide parameters.
        WriteGifAnimation(s, frames, *params[0], pr);
        break;
      }
      case lxfICO: {
        std::vector<int32_t> bits;
        for (size_t i = 0; i < bitmaps.size(); ++i) {
          const TLXBitmap& b = *bitmaps[i];
          // asked is the bits per sample times the samples per pixel, for example 8 x 3 = 24.
          const int asked = params[i]->BitsPerSample * params[i]->SamplesPerPixel;
          int v = b.PixelFormat() == lx1g ? 1 : b.HasAlphaChannel() ? 32 : 24;
          // Only items that carry their own parameters can override the depth taken from the pixel
          // format. Own parameters of 8 x 1 give 8, while 16 x 1 (asked 16, not allowed) keep the
          // default.
          if (images[i].Params && (asked == 1 || asked == 4 || asked == 8 || asked == 24 || asked == 32)) v = asked;
          bits.push_back(v);
        }
        WriteIconImages(s, bitmaps, *params[0], bits, pr);
        break;
      }
      default:
        pr.Fail("this file type holds one picture: no multi-image save");
        break;
    }
  } catch (const std::bad_alloc&) {
    pr.Fail("out of memory");
  } catch (const std::exception& e) {
    pr.Fail(e.what());
  }
  return !job.Aborting;
}

// No type check is made here: an unsupported type reaches the default branch of WriteImages, and
// the stream may already hold partial data.
void TLumirexIO::SaveImagesToStream(TLXStream& s, const std::vector<TLXImageItem>& images, int32_t fileType) {
  WaitForRunningJob();
  TJob job;
  BeginJob(job);
  WriteImages(s, images, fileType, job);
  EndJob(job, "the images could not be written");
  DoFinishWork();
}

void TLumirexIO::SaveImagesToFile(const std::string& fileName, const std::vector<TLXImageItem>& images,
                                  int32_t fileType) {
  WaitForRunningJob();
  // An empty name returns without touching Aborting or LastError, and without firing the finish
  // event.
  if (fileName.empty()) return;
  // A fileType of 0 or less takes the type from the extension.
  const int32_t t = fileType > 0 ? fileType : FileTypeFromExtension(fileName, false);
  TJob job;
  BeginJob(job);
  if (!CanSaveImages(t)) {
    job.Aborting = true;
    job.Message = "this file type holds one picture: no multi-image save";
    EndJob(job, "");
    DoFinishWork();
    return;
  }
  try {
    TLXSafeFileStream f(fileName);
    // The whole file is written beside the old one and replaces it at the end.
    if (WriteImages(f, images, t, job)) {
      if (!f.Commit()) {
        job.Aborting = true;
        job.Message = "cannot write \"" + fileName + "\"";
      }
    } else {
      // A failed write drops the temporary file, so the old file stays as it was.
      f.Discard();
    }
  } catch (const std::exception& e) {
    job.Aborting = true;
    job.Message = std::string("cannot write \"") + fileName + "\": " + e.what();
  }
  // FileName and FileType are recorded even when the save failed.
  params_->FileName = fileName;
  params_->FileType = t;
  EndJob(job, "the images could not be written");
  DoFinishWork();
}

}  // namespace lx
