#pragma once

// What the parsers of the sheets that describe a disc (cue, .gdi, CloneCD's .ccd, cdrdao's
// .toc) share: the text cut into numbered lines, words that may be quoted, and the refusal that
// names the line.

#include "platform/core/cstring.h"
#include "platform/core/types.h"

#include <string>
#include <vector>

/// One line of a sheet: its number (from 1) and its text, without the line end (CR LF too) and,
/// on the first line, without a UTF-8 byte order mark.
struct SheetLine
{
    std::size_t number = 0;
    std::string text;
};

std::vector<SheetLine> SheetLines(const std::string& text);

/// Splits a line into words; a word in double quotes may hold spaces.
std::vector<std::string> SheetWords(const std::string& line);

std::string UpperWord(std::string word);

/// A whole decimal number, optionally signed, with nothing after it, within `low`..`high`.
bool ParseWholeNumber(const std::string& word, long long low, long long high, long long& value);

/// `why` = "line N: what"; false, so that a parser can return it.
bool FailAtLine(std::size_t line, const char* what, CString& why);

/// A time mm:ss:ff (75 frames a second) in sectors.
bool ParseSheetTime(const std::string& text, ULONGLONG& sectors);
