#pragma once

// The `zorv` command line: one table of commands and their options, and a parser that turns
// the arguments into what to do, apart from doing it (main.cpp) and from what is shown
// (render.h). A new command is a row here plus an operation in split/operations.h.

#include "platform/core/cstring.h"

#include <cstddef>
#include <string>
#include <vector>

enum class CommandId
{
    Info,
    Compress,
    Decompress,
    Verify,
    Hash,
    Mount,
    Pack,
    Unpack,
};

/// What the options of a command line set.
struct CommandOptions
{
    bool removeZeros = false;
    bool verify = false;
    bool remove = false; ///< --delete
    bool noChecksum = false;
    bool json = false;
    bool force = false;
    bool quiet = false;
    bool foreground = false; ///< mount -f
    bool check = false;      ///< mount --check
    bool best = false;       ///< pack --best
    bool dat = false;        ///< verify --dat given
    CString datPath;         ///< verify --dat FILE.dat
    bool full = false;       ///< verify --dat --full (the default)
    bool quick = false;      ///< verify --dat --quick: an archive's directory alone
    bool salvage = false;    ///< unpack --salvage
    bool output = false;     ///< pack -o given
    CString outputPath;      ///< pack -o NAME.zorv: every input into this one archive
    bool directory = false;  ///< unpack -C given
    CString directoryPath;   ///< unpack -C DIR: the folder the members go into
};

struct CommandSpec
{
    CommandId id;
    const char* name;
    std::size_t minFiles;
    /// The usage error for fewer files; nullptr: "NAME needs at least one file".
    const char* tooFew;
    /// Its lines in the help, each indented and ended.
    const char* help;
    /// The heading of the group of commands it opens in the help, or nullptr.
    const char* heading = nullptr;
};

struct OptionSpec
{
    enum class Kind
    {
        Flag,
        Value, ///< a flag that takes the next argument into `value`
        Help,
        Version,
    };
    const char* name;
    const char* alias; ///< another spelling, or nullptr
    Kind kind;
    bool CommandOptions::*flag; ///< for a Flag or a Value
    /// The commands it goes with; empty: every one.
    std::vector<CommandId> commands;
    /// Its lines in the help, each indented and ended.
    const char* help;
    CString CommandOptions::*value = nullptr; ///< for a Value
};

/// Options that go with their command only together with another.
struct OptionRule
{
    bool CommandOptions::*given;
    bool CommandOptions::*with;
    bool CommandOptions::*needs;
    const char* error;
};

/// The tables, in the order the help lists them.
const std::vector<CommandSpec>& Commands();
const std::vector<OptionSpec>& Options();
const std::vector<OptionRule>& OptionRules();

/// What a command line asks for.
struct ParsedCommandLine
{
    enum class Action
    {
        Run,
        Help,
        Version,
        UsageError,
    };
    Action action = Action::UsageError;
    const CommandSpec* command = nullptr;
    CommandOptions options;
    std::vector<CString> files;
    std::string error; ///< for a UsageError: what is wrong
};

/// Parses `argv[1]` on. Options may stand anywhere before "--"; the first other argument is the
/// command, the rest its files. Help, version and an unknown option end the parsing where they
/// stand.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

/// The help, made from the tables.
std::string UsageText();
