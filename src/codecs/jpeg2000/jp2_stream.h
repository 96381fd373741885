// Shared OpenJPEG plumbing: streams over TLXStream and message handlers.
#pragma once

#include <openjpeg.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lx {

class TLXStream;

/// An OpenJPEG stream reading from (input) or writing to s at its position.
/// Released with opj_stream_destroy. failed is set when a write falls short.
opj_stream_t* LXOpenJpegStream(TLXStream& s, bool input, bool* failed);

/// Routes the codec's messages to the debug log; the last error is kept in
/// *lastError (never printed).
void LXOpenJpegMessages(opj_codec_t* codec, std::string* lastError);

/// Worker threads for the codec: the processor count, at most 8.
int LXOpenJpegThreads();

/// Asks for big pages on the whole 2 MB ranges inside a fresh block that is
/// about to be written once from end to end (fewer page faults). Only a hint.
void LXAdviseBigPages(void* p, size_t bytes);

}  // namespace lx
