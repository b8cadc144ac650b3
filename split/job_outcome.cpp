/*
 * Translates the damage a record shows into the job outcome that reports it; results without their
 * own case give Succeeded.
 */
#include "split/job_outcome.h"

JobOutcome DamageOutcome(RecordResult result)
{
    switch (result)
    {
    case RecordResult::ModeCut:
        return JobOutcome::ModeRecordCut;
    case RecordResult::DataShort:
        return JobOutcome::DataFileShort;
    case RecordResult::LengthTooLarge:
        return JobOutcome::LengthTooLarge;
    case RecordResult::BadTail:
        return JobOutcome::BadFinalRecord;
    default:
        return JobOutcome::Succeeded;
    }
}
