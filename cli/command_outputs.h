#pragma once

// What the jobs of one command write (compress, decompress, pack and unpack: a job per input),
// so that no job undoes another's work. Before any job runs, each input's outputs are known:
// two inputs whose outputs share a name in one folder (whatever the case of its letters, which
// many file systems ignore) stop the command, since the second job would replace the first's
// work, or after a --delete its only copy. While the jobs run, the files each one wrote join
// the files no later job may replace, whatever --force says.
//
// Usage:
//   CCommandOutputs outputs(fs, FilesRead(fs, files, pairs));
//   if (!outputs.Plan(files, outputsOf, clashes)) report every clash, and run no job;
//   for each input k: if (!outputs.BeforeJob(k, reason)) report it, and skip the job;
//                     run it with Protected() as the files it may not write; AfterJob(k).

#include "platform/core/file.h"

#include <functional>
#include <vector>

class CCommandOutputs
{
public:
    /// The files a job of `input` writes.
    using OutputsOf = std::function<std::vector<CString>(const CString& input)>;
    /// Two inputs that would write one file.
    struct Clash
    {
        CString input;
        CString output;
        CString other; ///< the earlier input that writes it
    };

    /// `read`: the files the command reads, which no job may write either.
    CCommandOutputs(CFileSystem& fileSystem, std::vector<FileId> read);

    /// Notes every input's outputs; false, with a clash for each input that would write a file
    /// an earlier one writes.
    bool Plan(const std::vector<CString>& inputs, const OutputsOf& outputsOf,
              std::vector<Clash>& clashes);
    /// Before the job of input `k`: false, with `reason`, when one of its outputs is a file an
    /// earlier job wrote.
    bool BeforeJob(std::size_t k, CString& reason);
    /// After that job: the outputs it wrote (new files at their names) join Protected().
    void AfterJob(std::size_t k);
    /// The files no job may write: those the command reads, and those its jobs wrote.
    const std::vector<FileId>& Protected() const { return m_protected; }

private:
    struct Planned
    {
        CString input;
        std::vector<CString> outputs;
        std::vector<FileStatus> before; ///< each output as BeforeJob found it
    };
    struct Written
    {
        FileId id;
        CString input;
    };
    /// A key that two spellings of one output's place share: its folder (by identity where it
    /// can be known) and its name in capitals.
    CString PlaceOf(const CString& path);

    CFileSystem& m_fs;
    std::vector<FileId> m_protected;
    std::vector<Planned> m_planned;
    std::vector<Written> m_written;
};
