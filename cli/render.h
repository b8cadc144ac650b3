#pragma once

// What `zorv` shows: errors as `zorv: FILE: reason`, the progress bar, the summary lines, the
// checksum lines and `info`'s text and JSON. Nothing here decides what to do (main.cpp) or does
// it (split/operations.h).

#include "split/operations.h"

#include <chrono>
#include <string>
#include <vector>

/// An operation's observer on the console, whose progress bar can be cleared before a line.
class IConsoleObserver : public IOperationObserver
{
public:
    virtual void Clear() = 0;
};

/// `zorv: FILE: reason` on stderr.
void ReportError(const CString& file, const CString& reason);
/// A failed operation, in the command line's words (its options named where they help).
void ReportFailure(const OperationResult& result);

/// A one-line progress bar on stderr, drawn at most ten times a second; the clock starts again
/// with each new file.
class CProgressLine
{
public:
    explicit CProgressLine(bool enabled) : m_enabled(enabled) {}
    ~CProgressLine() { Clear(); }
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    void Update(const CString& name, double fraction, ULONGLONG imageBytes);
    /// Removes the bar, so that the next line starts clean.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;
    bool m_enabled;
    bool m_drawn = false;
    CString m_name;
    Clock::time_point m_start{};
    Clock::time_point m_last{};
};

/// `IMAGE: SIZE -> PAIR bytes (P%)`, with what else the compress did.
void PrintCompressed(const CString& imagePath, const CompressResult& result, bool verified,
                     bool checksumFile);
/// A hint on stderr where `zorv pack` is what a compress of `image` was meant to be: it is a
/// disc's sheet (.cue, .gdi, .ccd), or the pair stored most of its sectors whole (a track after
/// the first: their addresses do not start at 00:02:00). `result`: the committed compress's, or
/// nullptr when it was not committed (the sheet is still hinted at).
void HintPack(const CString& image, const CompressResult* result);
/// `IMAGE: removed; the pair rebuilds it`.
void PrintRemoved(const CString& imagePath);
/// `PAIR.mode -> IMAGE: SIZE bytes`, and whether it matched the checksum file.
void PrintDecompressed(const CString& modePath, const DecompressResult& result);
/// `PAIR.mode: rebuilds IMAGE, SIZE bytes`, and whether it matched the checksum file.
void PrintVerified(const CString& modePath, const VerifyResult& result);
/// The line `verify` and `hash` print: SIZE  CRC32  MD5  SHA-1  FILE.
void PrintChecksums(ULONGLONG size, const ImageDigests& digests, const CString& file);

/// Every file `info` describes: text on stdout as it goes, or JSON objects printed together.
class CInfoOutput
{
public:
    explicit CInfoOutput(bool json) : m_json(json) {}
    void Add(const CString& path, const DescribeResult& result);
    /// A file that could not be described: reported on stderr, and in the JSON too.
    void Failed(const CString& path, const CString& reason);
    /// The JSON array, one object a line.
    void Finish() const;
    bool IsJson() const { return m_json; }
    /// A described file's JSON object (for the kinds described elsewhere).
    void AddObject(std::string object) { m_objects.push_back(std::move(object)); }

private:
    void AddImage(const CString& path, const DescribeResult& result);
    void AddPair(const CString& path, const DescribeResult& result);

    bool m_json;
    std::vector<std::string> m_objects;
};
