// The command line's parser on its own: what a command line asks for, from the one table of
// commands and options.

#include "cli/command_line.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace
{
/// The flags set, by their option names, in the table's order.
std::string Flags(const CommandOptions& options)
{
    std::string flags;
    for (const OptionSpec& option : Options())
        if ((option.kind == OptionSpec::Kind::Flag || option.kind == OptionSpec::Kind::Value) &&
            options.*option.flag)
        {
            if (!flags.empty())
                flags += ' ';
            flags += option.name;
            // A Value option brings its value along, so verify with --dat --x.dat and --full reads
            // back as "--dat --x.dat --full".
            if (option.kind == OptionSpec::Kind::Value)
                flags += " " + (options.*option.value).str();
        }
    return flags;
}

// Joins the files with single spaces, in the order the parser kept them, for comparison as one
// string. A name with a space in it would look like two, so the cases use none.
std::string Files(const std::vector<CString>& files)
{
    std::string text;
    for (const CString& file : files)
    {
        if (!text.empty())
            text += ' ';
        text += file.str();
    }
    return text;
}

// Calls the parser as main would. The vector comes by value so that the program's name can go in
// as entry 0. No null pointer follows the last entry, so the count is the parser's only sign of
// the end.
ParsedCommandLine Parse(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "zorv");
    return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}
} // namespace

// The parser goes from left to right, as the last rows show: --help before --bogus gives Help,
// --bogus before --help a UsageError. After "--" nothing is an option any more, so info takes the
// second --json and -q as files.
TEST(CommandLine, ParsesCommandOptionsAndFilesAnywhere)
{
    using Action = ParsedCommandLine::Action;
    const struct
    {
        std::vector<const char*> arguments;
        Action action;
        const char* command;
        // In the option table's order, not the typed one, and by name, not alias: "--quiet
        // decompress --force" gives "--force -q".
        const char* flags;
        const char* files;
    } cases[] = {
        {{"compress", "a.bin"}, Action::Run, "compress", "", "a.bin"},
        {{"-q", "compress", "--verify", "a.bin", "--remove-zeros", "b.bin"},
         Action::Run,
         "compress",
         "--remove-zeros --verify -q",
         "a.bin b.bin"},
        {{"compress", "--delete", "--no-checksum", "--verify", "a"},
         Action::Run,
         "compress",
         "--verify --delete --no-checksum",
         "a"},
        {{"--quiet", "decompress", "--force", "a.mode"},
         Action::Run,
         "decompress",
         "--force -q",
         "a.mode"},
        {{"info", "--json", "-", "--", "--json", "-q"},
         Action::Run,
         "info",
         "--json",
         "- --json -q"},
        {{"mount", "-f", "--check", "a.mode", "b.mode", "point"},
         Action::Run,
         "mount",
         "-f --check",
         "a.mode b.mode point"},
        {{"mount", "--foreground", "-q", "a.mode", "point"},
         Action::Run,
         "mount",
         "-f -q",
         "a.mode point"},
        {{"pack", "--best", "a.cue", "--delete", "--verify", "b.mode"},
         Action::Run,
         "pack",
         "--best --verify --delete",
         "a.cue b.mode"},
        // --dat takes the next argument, even one that looks like an option.
        {{"verify", "a.zorv", "--full", "--dat", "--x.dat", "b.mode"},
         Action::Run,
         "verify",
         "--dat --x.dat --full",
         "a.zorv b.mode"},
        {{"--", "-q", "x"}, Action::UsageError, "", "", ""},
        {{"hash", "--help", "--bogus"}, Action::Help, "", "", ""},
        {{"--version", "frobnicate"}, Action::Version, "", "", ""},
        {{"--bogus", "--help"}, Action::UsageError, "", "", ""},
    };
    for (const auto& c : cases)
    {
        std::string line;
        for (const char* argument : c.arguments)
        {
            line += argument;
            line += ' ';
        }
        SCOPED_TRACE(line);
        const ParsedCommandLine parsed = Parse(c.arguments);
        EXPECT_EQ(parsed.action, c.action) << parsed.error;
        if (c.action != Action::Run)
            continue;
        // Ends the test on a null command, which the next line would dereference.
        ASSERT_NE(parsed.command, nullptr);
        EXPECT_EQ(std::string(parsed.command->name), c.command);
        EXPECT_EQ(Flags(parsed.options), c.flags);
        EXPECT_EQ(Files(parsed.files), c.files);
    }
    // The table checks only that this line is an error; the message shows that -q was taken for
    // the command word.
    EXPECT_EQ(Parse({"--", "-q", "x"}).error, "unknown command '-q'");
}

// "upack" is one letter away from both pack and unpack, and unpack must win. "comp" is four
// letters short of its command, and "Pack" differs only in case. Words close to no command, such
// as "x", must get no suggestion.
TEST(CommandLine, AnUnknownCommandNamesTheOneItIsLikelyASlipFor)
{
    const struct
    {
        const char* typed;
        const char* meant; ///< "" for none
    } cases[] = {
        {"unapck", "unpack"}, {"upack", "unpack"}, {"pak", "pack"},
        {"verfy", "verify"},  {"mout", "mount"},   {"dcompress", "decompress"},
        {"comp", "compress"}, {"hsh", "hash"},     {"Pack", "pack"},
        {"frobnicate", ""},   {"x", ""},           {"zz", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        const ParsedCommandLine parsed = Parse({c.typed, "file"});
        EXPECT_EQ(parsed.action, ParsedCommandLine::Action::UsageError);
        std::string expected = std::string("unknown command '") + c.typed + "'";
        if (*c.meant)
            expected += std::string(" (did you mean '") + c.meant + "'?)";
        // The whole message is compared, so a suggestion where none is meant fails too.
        EXPECT_EQ(parsed.error, expected);
    }
}

// Tries every pairing of a command with a Flag or Value option and takes the expected result from
// the option's own list of commands, so a new row in either table is covered without a new case.
TEST(CommandLine, EveryOptionGoesWithTheCommandsItNamesOnly)
{
    // Each flag on each command, with enough files: accepted exactly where the table says.
    for (const CommandSpec& command : Commands())
    {
        for (const OptionSpec& option : Options())
        {
            if (option.kind != OptionSpec::Kind::Flag && option.kind != OptionSpec::Kind::Value)
                continue;
            SCOPED_TRACE(std::string(command.name) + " " + option.name);
            std::vector<const char*> arguments = {command.name, option.name, "one.mode",
                                                  "two.mode"};
            // Index 2 is right behind the option: verify --dat value one.mode two.mode. Without it
            // the option would take one.mode as its value.
            if (option.kind == OptionSpec::Kind::Value)
                arguments.insert(arguments.begin() + 2, "value");
            // An option that needs another (--full needs --dat) comes with it.
            for (const OptionRule& rule : OptionRules())
                if (rule.given == option.flag && rule.with == option.flag)
                    for (const OptionSpec& needed : Options())
                        if (needed.flag == rule.needs)
                        {
                            arguments.push_back(needed.name);
                            if (needed.kind == OptionSpec::Kind::Value)
                                arguments.push_back("value");
                        }
            const ParsedCommandLine parsed = Parse(arguments);
            // An empty list means that the option goes with every command.
            const bool goes =
                option.commands.empty() || std::find(option.commands.begin(), option.commands.end(),
                                                     command.id) != option.commands.end();
            EXPECT_EQ(parsed.action == ParsedCommandLine::Action::Run, goes) << parsed.error;
            if (!goes)
            {
                // With position 0, rfind can match only at the very start, so this asks whether
                // the message begins with the option's name, and thus that the refusal has the
                // expected cause.
                EXPECT_EQ(parsed.error.rfind(std::string(option.name) + " goes with ", 0), 0u)
                    << parsed.error;
            }
        }
    }
}

TEST(CommandLine, TheHelpListsEveryCommandAndOption)
{
    const std::string help = UsageText();
    // The newline and two spaces pin the name to the start of its line, so "unpack" cannot pass
    // for "pack"; the space behind it rules out a longer word.
    for (const CommandSpec& command : Commands())
        EXPECT_NE(help.find(std::string("\n  ") + command.name + " "), std::string::npos)
            << command.name;
    for (const OptionSpec& option : Options())
    {
        // No space is asked for behind the name, since a comma and the alias may follow it.
        EXPECT_NE(help.find(std::string("\n  ") + option.name), std::string::npos) << option.name;
        if (option.alias)
        {
            EXPECT_NE(help.find(std::string(", ") + option.alias + " "), std::string::npos)
                << option.alias;
        }
    }
    // A disc is stored with pack and unpack: they lead, before the pair's commands; examples
    // (the man page's EXAMPLES) follow the options.
    std::size_t last = 0;
    for (const char* command : {"pack", "unpack", "info", "compress", "decompress", "verify"})
    {
        const std::size_t at = help.find(std::string("\n  ") + command + " ");
        // Only the relative order counts; other commands may stand between these.
        EXPECT_GT(at, last) << command;
        last = at;
    }
    EXPECT_GT(help.find("\nExamples:\n  zorv pack game.cue "), help.find("\nOptions:\n"));
    // A help2man-made man page reads it: no line wider than a terminal.
    std::size_t start = 0;
    // The length leaves out the newline, so a line of 96 bytes passes and one of 97 fails.
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 96u) << help.substr(start, end - start);
}
