// Helpers shared by the subcommands: option parsing, parameter settings,
// progress on stderr and failure messages.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "commands.h"

namespace lx {
class TLumirexIO;
class TIOParams;
}  // namespace lx

namespace lxcli {

/// Options common to several subcommands.
struct Options {
  std::vector<std::string> Positional;
  std::vector<std::pair<std::string, std::string>> Sets;  ///< --set Field=Value
  int FileType = 0;                                       ///< --type N or NAME
  bool Json = false;                                      ///< --json
  /// --insert N|end: the page index a TIFF output gets the image at (-1: none).
  int InsertPage = -1;
  /// Raster size of metafile input (--set MetafileWidth/MetafileHeight,
  /// -1: natural or aspect-kept) and the largest side (MetafileMaxSize).
  int MetafileWidth = -1, MetafileHeight = -1;
  long long MetafileMaxSize = -1;
};

/// Parses args against the allowed options ("--set", "--type", "--json");
/// prints a usage message and answers false on a bad argument.
bool ParseOptions(const Args& args, const std::vector<std::string>& allowed, Options& out, const char* command);
/// Checks a --set value against its field and the range the field takes;
/// answers an empty text or the reason it is refused.
std::string CheckSet(const std::string& field, const std::string& value);
/// Applies the --set pairs; prints the failing one and answers false.
bool ApplySets(lx::TIOParams& params, const Options& o);
/// Sets the label of the progress bar ("decoding", "encoding", ...).
void ProgressLabel(const std::string& label);
/// Shows progress on stderr when it is a terminal: one labelled bar.
void AttachProgress(lx::TLumirexIO& io);
/// Prints "lumirex: <message>" on stderr and answers kExitFailure.
int Fail(const std::string& message);
/// Prints a usage error for a subcommand and answers kExitUsage.
int Usage(const char* command, const std::string& message);
/// The file type of a --type value: a number, or a name or extension such
/// as png, jpeg, tiff, pgm (0 when it names nothing).
int FileTypeFromName(const std::string& text);
/// An input file name as the loaders take it: "-" is standard input, copied
/// once to a temporary file that goes away with the object.
class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();
  /// Answers false with the reason in why when standard input cannot be read.
  bool Open(const std::string& name, std::string& why);
  const std::string& Path() const { return path_; }
  /// The name for messages ("standard input" for "-").
  const std::string& Shown() const { return shown_; }
  bool IsStdin() const { return !temp_.empty(); }

 private:
  std::string path_, shown_, temp_;
};
/// Why a file cannot be read before any decoder is asked: "no such file",
/// "is a directory", "permission denied", or empty when it can be opened.
std::string FileProblem(const std::string& path);
/// Detects the format of a file; on failure answers lxfUnknown with the
/// reason ("not a picture (unknown format)", "no such file", ...).
int DetectType(const std::string& path, std::string& why);
/// Loads a file (type detected when 0), metafiles at the size the options
/// ask; on failure prints the reason and answers false.
bool LoadInput(lx::TLumirexIO& io, const Input& in, int type, const Options& o);
/// Saves to a named file or, for "-", to standard output; prints the reason
/// and answers false on failure.
bool SaveOutput(lx::TLumirexIO& io, const std::string& out, int type);
/// The output type from --type or the extension; prints why and answers 0.
int OutputType(const Options& o, const std::string& out);
/// Sets the output's depth and samples from the decoded image and, for
/// Netpbm, from the extension (.pgm grey, .pbm bilevel); --set is applied
/// after it and has the last word.
void PrepareOutput(lx::TLumirexIO& io, const Options& o, const std::string& out, int outType);
/// The registry name of a file type ("unknown" when none).
std::string FormatName(int fileType);
/// Whether this build reads (writes) the type: a built-in type by a codec of
/// its own that is really there, a registered one by its functions.
bool Readable(int fileType);
bool Writable(int fileType);
/// Why a file of this type could not be read: no reader in this build, or the
/// reader's own reason (the component's LastError) when it gave one.
std::string ReadFailure(int fileType, const std::string& reason = std::string());
/// Why a save failed: the component's LastError, else a generic text.
std::string SaveFailure(const lx::TLumirexIO& io, int fileType);

}  // namespace lxcli
