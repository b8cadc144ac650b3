/*
 * Turns argv into a ParsedCommandLine and builds the help text, both from the same tables of
 * commands, options and option rules. Parsing first walks the arguments, setting members of
 * CommandOptions through the member pointers in the option table, then looks up the command, and
 * last checks the file count, which options go with that command, and the rules between options.
 * Those checks wait for the end because options may stand before or after the command name.
 * Nothing is printed here: the result carries an action, and for a usage error its text. The
 * tables are built on first use and never change, so pointers into them stay valid.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <string_view>

namespace
{
// The text begins right after the opening parenthesis, so that help has no blank first line. The
// blank line at its end separates it from the first command heading.
constexpr const char* USAGE_HEAD =
    R"(Usage: zorv COMMAND [OPTION]... FILE...
Stores raw CD images (2352-byte sectors) in less space and gives them back byte for byte: a
whole disc in one archive NAME.zorv, or one image as an IMAGE.data/IMAGE.mode pair.

)";

// The line break right after the opening parenthesis is wanted: the command entries before it end
// in a newline of their own, so this one makes the blank line between the sections.
constexpr const char* USAGE_MIDDLE = R"(
A checksum line reads: SIZE  CRC32  MD5  SHA-1  FILE (lower-case hex, as catalogues of
verified discs list them).

Options:
)";

constexpr const char* USAGE_TAIL = R"(
Examples:
  zorv pack game.cue             game.zorv: the cue sheet and every track it names
  zorv verify game.zorv          read it whole and print each file's checksum line
  zorv unpack game.zorv          game.cue and its tracks again, beside the archive
  zorv unpack -C ~/out game.zorv the same into the folder ~/out, which must exist
  zorv mount game.zorv ~/discs   ~/discs/game.cue and its tracks, read-only, unpacked as read
  zorv verify --dat catalogue.dat game.zorv
                                 which game and file of a DAT catalogue each file is
  zorv compress game.bin         the pair game.bin.data + game.bin.mode, and game.bin.sha1

Exit status: 0 when every file succeeded, 1 when any failed (a damaged pair, a checksum that
does not match), 2 for a usage error, 130 when interrupted.
)";

using enum CommandId;

/// The options `option` goes with, for a usage error: "a, b or c".
std::string CommandList(const OptionSpec& option)
{
    // The names are joined in the order the option lists them. For --no-checksum that gives
    // "compress, decompress or verify", and for --verify, with two commands, "compress or pack".
    std::string list;
    const auto& commands = option.commands;
    for (std::size_t i = 0; i < commands.size(); ++i)
    {
        // The first name gets no separator, the last gets " or " and those between get a comma.
        // The test for the first comes before the one for the last, so a single command stands
        // alone without a leading " or ".
        list += i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ";
        for (const CommandSpec& command : Commands())
            if (command.id == commands[i])
                list += command.name;
    }
    return list;
}

// Matches the whole argument against the name or the alias, so joined forms such as "--output=x"
// or "-qf" are not found. The alias is tested for null first, because comparing a string_view with
// a null pointer would read through it. Returns null when nothing matches.
const OptionSpec* FindOption(std::string_view name)
{
    for (const OptionSpec& option : Options())
        if (name == option.name || (option.alias && name == option.alias))
            return &option;
    return nullptr;
}

// Exact and case-sensitive; null for anything else, abbreviations included. Those get a suggestion
// from UnknownCommand but are never run as the command they resemble.
const CommandSpec* FindCommand(std::string_view name)
{
    for (const CommandSpec& command : Commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

/// Edits (insert, delete, replace a character, or swap two neighbours) from `a` to `b`: the
/// optimal string alignment distance.
std::size_t EditDistance(std::string_view a, std::string_view b)
{
    // d[i][j] is the number of edits that turn the first i characters of a into the first j of b.
    // The extra row and column stand for the empty prefix, so empty names need no special case.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Reaching an empty prefix takes one deletion per character, and the loop after this one
    // counts one insertion per character for the opposite case.
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            // The three candidates are a deletion, an insertion, and a replacement that is free
            // when the characters already agree.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap of neighbours counts as one edit instead of two. From "apck" to "pack",
            // d[2][2] is 2 by the other edits, but the swap gives d[0][0] + 1 = 1, and the
            // matching "ck" keeps it at 1. The tests on i and j come first, since the indexes
            // reach two characters back.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

/// "unknown command 'NAME'", with the command it is likely a slip for (two edits at most, or
/// the start of one).
std::string UnknownCommand(std::string_view name)
{
    std::string error = "unknown command '" + std::string(name) + "'";
    // Of two as near, the one that starts with the same letter: "upack" is unpack.
    const CommandSpec* nearest = nullptr;
    // Scores are twice the distance plus a penalty of 1 for a different first letter, so starting
    // at 6 admits two edits even with the penalty (5) and rejects three even without it (6).
    std::size_t best = 2 * 3;
    for (const CommandSpec& command : Commands())
    {
        const std::string_view known(command.name);
        // A name that begins a command counts as one edit however much is missing: "decomp" is
        // near decompress although four letters are absent. At least two characters are needed,
        // because a single letter says too little.
        const std::size_t distance = name.size() >= 2 && known.substr(0, name.size()) == name
                                         ? 1
                                         : EditDistance(name, known);
        // Doubling the distance lets the first letter decide only between equal distances. For
        // "upack", pack is one edit away and scores 3, while unpack is also one edit away and
        // scores 2, so it wins.
        const std::size_t score = 2 * distance + (name.empty() || name[0] != known[0] ? 1 : 0);
        // The distance may be at most half the command's length, rounded down, so a three-letter
        // command would allow only one edit. Because the score must be strictly lower, the command
        // listed first keeps a tie.
        if (score < best && distance < known.size() / 2 + 1)
        {
            best = score;
            nearest = &command;
        }
    }
    // With no command near enough, the message ends after the unknown name and offers no guess.
    if (nearest)
        error += std::string(" (did you mean '") + nearest->name + "'?)";
    return error;
}

// Takes the partly filled result by value and hands it back with the error set, so the options and
// files read so far stay in it. Callers move theirs in and return at once.
ParsedCommandLine UsageError(ParsedCommandLine parsed, std::string error)
{
    parsed.action = ParsedCommandLine::Action::UsageError;
    parsed.error = std::move(error);
    return parsed;
}
} // namespace

// The order here is the order in the help text, and a heading covers its own entry and those after
// it until the next heading. An entry put before info would thus appear under the archive heading.
// FindCommand returns pointers into this vector, which works because it is static and constant.
const std::vector<CommandSpec>& Commands()
{
    // A disc is stored with pack and unpack: they come first. The pair's commands follow, in
    // their own order; verify, info and mount read either form.
    static const std::vector<CommandSpec> commands = {
        {Pack, "pack", 1, nullptr,
         "  pack [--best] [--verify] [--delete] [--force] [-o NAME.zorv] FILE...\n"
         "                         store FILE in one archive NAME.zorv beside it: an image, a cue\n"
         "                         sheet, .gdi, CloneCD .ccd or cdrdao .toc with its files, or a "
         "pair\n"
         "                         given by its .mode file\n",
         "Store a disc in one archive NAME.zorv:\n"},
        {Unpack, "unpack", 1, nullptr,
         "  unpack [--force] [--salvage] [-C DIR] ARCHIVE.zorv...\n"
         "                         write every file of the archive beside it (or into DIR), each\n"
         "                         checked first;\n"
         "                         decompress does the same for a .zorv, verify checks one and "
         "prints\n"
         "                         its files' checksum lines, info lists its files\n"},
        {Info, "info", 1, nullptr,
         "  info FILE...           describe an image: what compress would store (sectors per "
         "class,\n"
         "                         EDC/ECC that regeneration reproduces, the pair's size); or a "
         "pair\n"
         "                         given by its .mode file: its records and the image it "
         "rebuilds\n",
         "\nThe pair IMAGE.data + IMAGE.mode, and the commands that read either form:\n"},
        {Compress, "compress", 1, nullptr,
         "  compress IMAGE...      write IMAGE.data and IMAGE.mode, and IMAGE.sha1 with the "
         "image's SHA-1\n"},
        {Decompress, "decompress", 1, nullptr,
         "  decompress PAIR.mode|ARCHIVE.zorv...\n"
         "                         rebuild the image named by PAIR (PAIR.mode without \".mode\"); "
         "when\n"
         "                         PAIR.sha1 is there, an image that does not match it is not "
         "written\n"},
        {Verify, "verify", 1, nullptr,
         "  verify PAIR.mode|ARCHIVE.zorv...\n"
         "                         rebuild the image in memory, write nothing, print its "
         "checksums, and\n"
         "                         check it against PAIR.sha1 when that is there; with --dat "
         "FILE.dat\n"
         "                         [--full]: say which game and file of that catalogue each "
         "image,\n"
         "                         pair or archive is\n"},
        {Hash, "hash", 1, nullptr, "  hash IMAGE...          print an image's checksums\n"},
        {Mount, "mount", 2, "mount needs at least one .mode or .zorv file and a mount point",
         "  mount [-f] [--check] PAIR.mode|NAME.zorv... MOUNTPOINT\n"
         "                         show each pair's image as a read-only file in MOUNTPOINT "
         "without\n"
         "                         rebuilding it (Linux, FUSE); 'fusermount3 -u MOUNTPOINT' ends "
         "it\n"},
    };
    // A null fourth field gives the general "needs at least one file" message. Mount has a minimum
    // of 2 and its own text, because its mount point is counted in the same list as the files.
    return commands;
}

// Every Flag or Value entry needs a member pointer to its bool, and a Value entry also needs one,
// last in the entry, to the member that receives its argument. Help and Version have neither, as
// the parser returns before using them. An empty command list means that the option goes with
// every command.
const std::vector<OptionSpec>& Options()
{
    using Kind = OptionSpec::Kind;
    static const std::vector<OptionSpec> options = {
        {"--remove-zeros",
         nullptr,
         Kind::Flag,
         &CommandOptions::removeZeros,
         {Compress},
         "  --remove-zeros   compress: also cut trailing zero bytes from each sector's payload\n"},
        {"--best",
         nullptr,
         Kind::Flag,
         &CommandOptions::best,
         {Pack},
         "  --best           pack: slower, smaller (stronger levels, LZMA where it wins)\n"},
        {"-o",
         "--output",
         Kind::Value,
         &CommandOptions::output,
         {Pack},
         "  -o, --output NAME.zorv\n"
         "                   pack: every FILE into this one archive, their files side by side (a\n"
         "                   cue sheet and its .sbi, say)\n",
         &CommandOptions::outputPath},
        {"--verify",
         nullptr,
         Kind::Flag,
         &CommandOptions::verify,
         {Compress, Pack},
         "  --verify         compress: rebuild the new pair and compare it with the image before "
         "the\n"
         "                   pair takes its final names; pack: read the new archive back "
         "before\n"
         "                   it takes its final name\n"},
        {"--delete",
         nullptr,
         Kind::Flag,
         &CommandOptions::remove,
         {Compress, Pack},
         "  --delete         compress: remove the image once the pair and its checksum are "
         "written, the\n"
         "                   pair has been read back and rebuilds the image, and the image is "
         "unchanged\n"
         "                   (read once more); a symbolic link is refused; pack: remove the "
         "inputs\n"
         "                   once the committed archive reads back as what was packed\n"},
        {"--no-checksum",
         nullptr,
         Kind::Flag,
         &CommandOptions::noChecksum,
         {Compress, Decompress, Verify},
         "  --no-checksum    compress: write no IMAGE.sha1 (with --delete, only together with "
         "--verify,\n"
         "                   and only where no IMAGE.sha1 is there); decompress, verify: do not "
         "check\n"
         "                   against PAIR.sha1\n"},
        {"--json",
         nullptr,
         Kind::Flag,
         &CommandOptions::json,
         {Info},
         "  --json           info: print a JSON array with one object per file\n"},
        {"--force",
         nullptr,
         Kind::Flag,
         &CommandOptions::force,
         {Info, Compress, Decompress, Verify, Hash, Pack, Unpack},
         "  --force          replace existing output files\n"},
        {"--dat",
         nullptr,
         Kind::Value,
         &CommandOptions::dat,
         {Verify},
         "  --dat FILE.dat   verify: say which game and file of the DAT catalogue FILE.dat each\n"
         "                   image, pair or archive is (an archive read whole)\n",
         &CommandOptions::datPath},
        {"--full",
         nullptr,
         Kind::Flag,
         &CommandOptions::full,
         {Verify},
         "  --full           verify --dat: read each archive whole first, so that its bytes "
         "confirm\n"
         "                   its directory (the default)\n"},
        {"--quick",
         nullptr,
         Kind::Flag,
         &CommandOptions::quick,
         {Verify},
         "  --quick          verify --dat: look an archive's files up by what its directory "
         "lists,\n"
         "                   without reading them (\"listed in the archive as\"; --full "
         "overrides)\n"},
        {"--salvage",
         nullptr,
         Kind::Flag,
         &CommandOptions::salvage,
         {Unpack},
         "  --salvage        unpack: write every file that can be rebuilt of a damaged archive, "
         "and a\n"
         "                   damaged file as FILE.salvaged with its unreadable sectors "
         "zero-filled;\n"
         "                   list the damaged ranges (exit status 1)\n"},
        {"-C",
         "--directory",
         Kind::Value,
         &CommandOptions::directory,
         {Unpack},
         "  -C, --directory DIR\n"
         "                   unpack: write the files into the folder DIR, which must exist (an\n"
         "                   archive on read-only media unpacks), not beside the archive\n",
         &CommandOptions::directoryPath},
        {"-f",
         "--foreground",
         Kind::Flag,
         &CommandOptions::foreground,
         {Mount},
         "  -f, --foreground mount: stay in the foreground until Ctrl-C (default: detach)\n"},
        {"--check",
         nullptr,
         Kind::Flag,
         &CommandOptions::check,
         {Mount},
         "  --check          mount: check each image against IMAGE.sha1 (sha1sum format) where "
         "there\n"
         "                   is one beside its pair, before showing it\n"},
        {"-q",
         "--quiet",
         Kind::Flag,
         &CommandOptions::quiet,
         {},
         "  -q, --quiet      no progress bar and no summary lines\n"},
        {"-h", "--help", Kind::Help, nullptr, {}, "  -h, --help       show this help\n"},
        {"--version", nullptr, Kind::Version, nullptr, {}, "  --version        show the version\n"},
    };
    return options;
}

// A rule is broken when its first two options are given and the third is not. A rule that needs
// only one trigger names it twice, as --full and --quick do: "--full" without "--dat" is an error
// whatever else is given.
const std::vector<OptionRule>& OptionRules()
{
    // Without a checksum file, only the verification's comparison vouches for the pair.
    static const std::vector<OptionRule> rules = {
        {&CommandOptions::remove, &CommandOptions::noChecksum, &CommandOptions::verify,
         "--delete with --no-checksum needs --verify"},
        {&CommandOptions::full, &CommandOptions::full, &CommandOptions::dat, "--full needs --dat"},
        {&CommandOptions::quick, &CommandOptions::quick, &CommandOptions::dat,
         "--quick needs --dat"},
    };
    return rules;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv)
{
    ParsedCommandLine parsed;
    std::string_view commandName;
    bool endOfOptions = false;
    // Starts at 1 to pass over the program name.
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg(argv[i]);
        // A lone "-" is too short to be an option and is taken as a command or file name. After
        // "--" everything is, so a file whose name starts with a dash can be given.
        if (!endOfOptions && arg.size() > 1 && arg[0] == '-')
        {
            if (arg == "--")
            {
                endOfOptions = true;
                continue;
            }
            const OptionSpec* option = FindOption(arg);
            if (!option)
                return UsageError(std::move(parsed), "unknown option '" + std::string(arg) + "'");
            // Help and version return at once, without looking at later arguments or asking for a
            // command. An error in an earlier argument has already ended the parse by then, so
            // "--bogus --help" is a usage error.
            if (option->kind == OptionSpec::Kind::Help)
            {
                parsed.action = ParsedCommandLine::Action::Help;
                return parsed;
            }
            if (option->kind == OptionSpec::Kind::Version)
            {
                parsed.action = ParsedCommandLine::Action::Version;
                return parsed;
            }
            // Must stay below the help and version returns, whose table entries hold a null member
            // pointer here.
            parsed.options.*option->flag = true;
            if (option->kind == OptionSpec::Kind::Value)
            {
                // The next argument is the value whatever it looks like, even if it begins with a
                // dash, and advancing i keeps it from being read again as an option or file. When
                // an option is repeated, the last value stands.
                if (++i == argc)
                    return UsageError(std::move(parsed),
                                      std::string(option->name) + " needs a file name");
                parsed.options.*option->value = argv[i];
            }
        }
        else if (commandName.empty())
            commandName = arg;
        else
            parsed.files.emplace_back(argv[i]);
    }

    // Checked before the lookup, so that a missing command is reported as such and not as an
    // unknown one.
    if (commandName.empty())
        return UsageError(std::move(parsed), "no command given");
    parsed.command = FindCommand(commandName);
    if (!parsed.command)
        return UsageError(std::move(parsed), UnknownCommand(commandName));
    // Comes after the lookup because the minimum belongs to the command. "mount game.zorv" has one
    // file where two are needed and stops here with mount's own message.
    if (parsed.files.size() < parsed.command->minFiles)
        return UsageError(std::move(parsed),
                          parsed.command->tooFew
                              ? std::string(parsed.command->tooFew)
                              : std::string(parsed.command->name) + " needs at least one file");
    std::string misuse;
    for (const OptionSpec& option : Options())
    {
        const auto& commands = option.commands;
        // The kind is tested first because the flag pointer of the help and version entries is
        // null and must not be used.
        if ((option.kind == OptionSpec::Kind::Flag || option.kind == OptionSpec::Kind::Value) &&
            parsed.options.*option.flag && !commands.empty() &&
            std::find(commands.begin(), commands.end(), parsed.command->id) == commands.end())
            misuse = std::string(option.name) + " goes with " + CommandList(option);
    }
    // Each later finding replaces the one before, so only one problem is reported and a broken
    // rule takes precedence over a misplaced option. "hash --full x" first yields "--full goes
    // with verify", then ends as "--full needs --dat".
    for (const OptionRule& rule : OptionRules())
        if (parsed.options.*rule.given && parsed.options.*rule.with &&
            !(parsed.options.*rule.needs))
            misuse = rule.error;
    if (!misuse.empty())
        return UsageError(std::move(parsed), misuse);
    // The only place where the action becomes Run, reached once every check has passed. The
    // command is then non-null and has at least its minimum number of files.
    parsed.action = ParsedCommandLine::Action::Run;
    return parsed;
}

// Joins the table entries as they stand, so each help string must end in its own newline or the
// next entry would continue its line. A new command or option appears here as soon as it is in its
// table.
std::string UsageText()
{
    std::string text = USAGE_HEAD;
    // Most entries have no heading, and appending a null pointer to a string is not allowed, hence
    // the empty string in its place.
    for (const CommandSpec& command : Commands())
        text += std::string(command.heading ? command.heading : "") + command.help;
    text += USAGE_MIDDLE;
    for (const OptionSpec& option : Options())
        text += option.help;
    return text + USAGE_TAIL;
}
