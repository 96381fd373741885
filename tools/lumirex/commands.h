// Subcommands of the lumirex tool. Each lives in its own <name>_cmd.cpp and
// has one line in the table of main.cpp.
#pragma once

#include <string>
#include <vector>

namespace lxcli {

using Args = std::vector<std::string>;

/// Exit statuses of every subcommand.
enum : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitIncomplete = 3 };

/// --strict: a command that read an incomplete picture (a truncated file
/// decoded as far as it goes) exits with kExitIncomplete instead of 0.
extern bool gStrict;
/// Set when any input was read as an incomplete picture.
extern bool gIncompleteInput;

struct Command {
  const char* Name;
  const char* Synopsis;     ///< the arguments, for the usage lines
  const char* Description;  ///< one or more lines for --help
  int (*Run)(const Args& args);
};

int FormatsCommand(const Args& args);
int InfoCommand(const Args& args);
int ConvertCommand(const Args& args);
int DumpCommand(const Args& args);
int ResizeCommand(const Args& args);
int AdjustCommand(const Args& args);
int EffectCommand(const Args& args);
int TextCommand(const Args& args);

/// The table of subcommands (main.cpp).
const std::vector<Command>& Commands();

}  // namespace lxcli
