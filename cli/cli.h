#pragma once

// The zorv command-line tool: each command takes its file names and reports on stdout/stderr.

#include "platform/core/cstring.h"

#include <vector>

struct CliOptions
{
    bool removeZeros = false;
    bool verify = false;
    bool force = false;
    bool quiet = false;
};

class CSplitJob;

/// Runs a begun job to its end, with a progress bar on stderr when `showProgress`; false, and
/// the reason, unless it succeeded. Ctrl-C abandons the job.
bool RunJob(CSplitJob& job, const CString& name, bool showProgress, CString& error);

/// `zorv: FILE: reason` on stderr.
void ReportError(const CString& file, const CString& reason);

int RunInfo(const std::vector<CString>& files);
int RunCompress(const std::vector<CString>& files, const CliOptions& options);
int RunDecompress(const std::vector<CString>& files, const CliOptions& options);

/// Splits `imagePath` into memory-free counting outputs: the sizes the pair would have.
bool MeasurePair(const CString& imagePath, unsigned long long& dataBytes,
                 unsigned long long& modeBytes, CString& error);
/// Rejoins the pair of `modePath` in a streaming pass, comparing with `imagePath` instead of
/// writing; true when every byte matches.
bool VerifyPair(const CString& modePath, const CString& imagePath, CString& error);
