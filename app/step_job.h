#pragma once

// The window's three kinds of job (a pair's split or rejoin, an archive's unpack, a cue sheet's
// pack) behind one interface, so that one timer drives each the same way:
//   std::unique_ptr<CStepJob> job = UnpackStepJob(unpacker);
//   if (job->Begin(input, {}) == StepJobStart::OutputsExist) // ask about job->GetOutputs()
//       job->Begin(input, agreed);                          // replaces those files only
//   on each tick: job->Step(); progress GetDone() of GetTotal(), GetStatusText(), until IsDone()
//   job->GetError(): nothing when it succeeded. Abandon() stops it anywhere and leaves nothing.

#include "archive/pack_job.h"
#include "archive/unpacker.h"
#include "split/split_job.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

/// How Begin went.
enum class StepJobStart
{
    Started,
    OutputsExist, ///< outputs exist that may not be replaced: GetOutputs() names them all
    Failed,       ///< GetError() says why
};

class CStepJob
{
public:
    virtual ~CStepJob() = default;

    /// Reads the inputs and sets the job up. An existing output is replaced only if it is one of
    /// `replaceOnly` (the files the user agreed to); without it, none is.
    virtual StepJobStart Begin(const CString& input,
                               std::optional<std::vector<FileId>> replaceOnly) = 0;
    /// The outputs' final names, once Begin has read the inputs.
    virtual std::vector<CString> GetOutputs() const = 0;
    /// One tick's work.
    virtual void Step() = 0;
    virtual bool IsDone() const = 0;
    /// Bytes done so far, and of the whole job.
    virtual ULONGLONG GetDone() const = 0;
    virtual ULONGLONG GetTotal() const = 0;
    /// What the window shows while the job runs.
    virtual CString GetStatusText() const = 0;
    /// After a Begin that did not start, or once done: what went wrong; nothing on success.
    const std::optional<CString>& GetError() const { return m_error; }
    virtual void Abandon() = 0;

protected:
    void SetError(std::optional<CString> error) { m_error = std::move(error); }

private:
    std::optional<CString> m_error;
};

/// A compress (a split of `job`'s image into a pair) or a decompress (a rejoin).
std::unique_ptr<CStepJob> PairStepJob(CSplitJob& job, bool compress);
/// An archive's members unpacked beside it: each tick 17 sectors' worth of bytes as a rejoin, and
/// more until `tick` has passed.
std::unique_ptr<CStepJob> UnpackStepJob(CUnpacker& unpacker, std::chrono::microseconds tick);
/// A cue sheet's disc packed into NAME.zorv by a thread of its own; a tick shows how far it is.
std::unique_ptr<CStepJob> PackStepJob(CPackJob& pack);
