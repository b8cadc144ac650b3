#pragma once

// How a job's set-up and the job itself ended: the values every reader of a pair (the rejoin,
// the pair reader, the operations) reports in, apart from the job class itself.

#include "split/mode_record.h"

/// Which file a job could not open or create; the job's GetSetupPath() and GetSetupError() say
/// more.
enum class JobSetup
{
    Ok,
    ImageFailed, ///< split: the image cannot be opened; rejoin: the image cannot be created
    DataFailed,  ///< split: the data file cannot be created; rejoin: it cannot be opened
    ModeFailed,  ///< split: the mode file cannot be created; rejoin: it cannot be opened
    TooLarge,    ///< the image (split) or the mode file (rejoin) is 4 GiB or more
    ExtraFailed, ///< the extra output (AddExtraOutput) cannot be created
};

enum class JobOutcome
{
    Idle, ///< no job started yet
    Running,
    Succeeded,
    ReadFailed,      ///< a file could not be read, or changed length while it was read
    WriteFailed,     ///< an output could not be written, flushed or given its final name
    ModeRecordCut,   ///< the mode file ends inside a record
    DataFileShort,   ///< the data file ends before the records' payloads do
    LengthTooLarge,  ///< a record's stored length exceeds its class's payload length
    DataFileTooLong, ///< the data file has bytes that no record uses
    BadFinalRecord,  ///< a partial-sector record that is not the last one, or a bad length
    VerifyFailed,    ///< the new pair does not rebuild the image (split with verification)
    CheckFailed,     ///< the caller's check before the commit (SetBeforeCommit) said no
    Abandoned,
};

/// The outcome for a pair that a record shows damaged; Succeeded for Sector and Tail.
JobOutcome DamageOutcome(RecordResult result);
