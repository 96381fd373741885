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
  int FileType = 0;                                       ///< --type N
  bool Json = false;                                      ///< --json
  /// Raster size of metafile input (--set MetafileWidth/MetafileHeight,
  /// -1: natural or aspect-kept) and the largest side (MetafileMaxSize).
  int MetafileWidth = -1, MetafileHeight = -1;
  long long MetafileMaxSize = -1;
};

/// Parses args against the allowed options ("--set", "--type", "--json");
/// prints a usage message and answers false on a bad argument.
bool ParseOptions(const Args& args, const std::vector<std::string>& allowed, Options& out, const char* command);
/// Applies the --set pairs; prints the failing one and answers false.
bool ApplySets(lx::TIOParams& params, const Options& o);
/// Loads the input file of type fileType, metafiles at the size the options ask.
bool LoadInput(lx::TLumirexIO& io, const std::string& fileName, int fileType, const Options& o);
/// Shows progress on stderr when it is a terminal.
void AttachProgress(lx::TLumirexIO& io);
/// Prints "lumirex: <message>" on stderr and answers kExitFailure.
int Fail(const std::string& message);
/// Prints a usage error for a subcommand and answers kExitUsage.
int Usage(const char* command, const std::string& message);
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
