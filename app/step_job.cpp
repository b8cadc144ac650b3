/*
 * Puts a face on each of three engines, so that the window drives a pair, an unpack and a pack
 * with the same calls. An adapter borrows its engine by reference and keeps only what the window
 * asks for between ticks. Begin may run twice on one adapter: a first try that reports
 * OutputsExist is followed by another with the agreed files. Results travel as text through
 * SetError, which each Begin sets or clears, so that the end of a job shows only that job's error.
 */
#include "app/step_job.h"

#include "archive/pack_inputs.h"

namespace
{
/// The fixed first line of the box for a compress (or decompress) whose set-up failed.
const char* SetupFailureLine(JobSetup setup, bool compress)
{
    // The file numbers swap with the direction: the data file is number 1 in a compress and number
    // 2 in a decompress, the mode file the reverse.
    switch (setup)
    {
    case JobSetup::ImageFailed:
        return compress ? "Couldn't open input file for compressing!"
                        : "Couldn't open cd image file for decompressing!";
    case JobSetup::DataFailed:
        return compress ? "Couldn't open output file 1 (data) for compressing!"
                        : "Couldn't open output file 2 for decompressing!";
    case JobSetup::ModeFailed:
        return compress ? "Couldn't open output file 2 (mode) for compressing!"
                        : "Couldn't open output file 1 for decompressing!";
    case JobSetup::ExtraFailed: // the window adds no extra output
        return compress ? "Couldn't open output file 2 (mode) for compressing!"
                        : "Couldn't open cd image file for decompressing!";
    case JobSetup::TooLarge:
        return compress ? "Couldn't compress: the input file is 4 GB or larger, more than the "
                          "data and mode files can describe!"
                        : "Couldn't decompress: the mode file is 4 GB or larger, more than a cd "
                          "image file can be rebuilt from!";
    // Begin asks for a line only after a failure, so the empty text below is not shown; the case
    // keeps the list of set-up results complete.
    case JobSetup::Ok:
        break;
    }
    return "";
}

/// The two lines of the status text: what the job does, and how far it is.
CString StatusText(const char* doing, ULONGLONG done, ULONGLONG total)
{
    // The casts give %llu exactly the type it reads. 2048 of 4096 under "Packing" gives "Packing:"
    // and, on the next line, "2048 out of 4096".
    CString text;
    text.Format("%s:\r\n%llu out of %llu", doing, static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total));
    return text;
}

/// How an archive job's set-up went, as the window's jobs say it.
StepJobStart StartOf(const ArchiveResult& result)
{
    // Exists is kept apart from the other failures because the window answers it with a question
    // and a second Begin, not with an error box.
    if (result.Succeeded())
        return StepJobStart::Started;
    return result.outcome == ArchiveOutcome::Exists ? StepJobStart::OutputsExist
                                                    : StepJobStart::Failed;
}

std::optional<CString> ErrorOf(const ArchiveResult& result)
{
    return result.Succeeded() ? std::nullopt : std::optional<CString>(result.message);
}

// A split or a rejoin, fixed at construction: m_compress picks the engine's set-up call, the
// output names and the wording of a failure.
class CPairStepJob final : public CStepJob
{
public:
    CPairStepJob(CSplitJob& job, bool compress) : m_job(job), m_compress(compress) {}

    StepJobStart Begin(const CString& input,
                       std::optional<std::vector<FileId>> replaceOnly) override
    {
        // Kept even when set-up fails: GetOutputs works the names out from it for the question
        // about replacing.
        m_input = input;
        // The CSplitJob serves one job after another, so the replace rule is set on each Begin;
        // otherwise files agreed to for an earlier job could still count.
        if (replaceOnly)
            m_job.SetReplaceOnly(std::move(*replaceOnly));
        else
            m_job.SetReplace(false);
        const JobSetup setup = m_compress ? m_job.BeginSplit(input) : m_job.BeginRejoin(input);
        if (setup == JobSetup::Ok)
        {
            // Step sets an error only on failure, so the "exists" text of a refused first try
            // would otherwise be shown when the second try succeeds.
            SetError(std::nullopt);
            return StepJobStart::Started;
        }
        CString text;
        text.Format("%s\r\n%s: %s", SetupFailureLine(setup, m_compress),
                    m_job.GetSetupPath().c_str(), m_job.GetSetupError().c_str());
        SetError(text);
        // The engine reports an existing output only through its error text, so this comparison
        // decides between a question and an error box.
        return m_job.GetSetupError() == OUTPUT_EXISTS ? StepJobStart::OutputsExist
                                                      : StepJobStart::Failed;
    }
    std::vector<CString> GetOutputs() const override
    {
        return CSplitJob::OutputsOf(m_compress, m_input);
    }
    void Step() override
    {
        m_job.Step();
        // The outcome is read only once the job is done; until then the error stays empty, as
        // Begin left it.
        if (m_job.IsDone() && m_job.GetOutcome() != JobOutcome::Succeeded)
            SetError(m_job.GetOutcomeText());
    }
    bool IsDone() const override { return m_job.IsDone(); }
    ULONGLONG GetDone() const override { return m_job.GetPosition(); }
    ULONGLONG GetTotal() const override { return m_job.GetTotal(); }
    CString GetStatusText() const override { return m_job.GetStatusText(); }
    void Abandon() override { m_job.Abandon(); }

private:
    // Borrowed: the CSplitJob must outlive this adapter.
    CSplitJob& m_job;
    bool m_compress;
    CString m_input;
};

// Unpacks in time slices on the caller's thread. The job counts as finished after a failed step,
// or after the last step and the Commit that follows it in the same tick.
class CUnpackStepJob final : public CStepJob
{
public:
    CUnpackStepJob(CUnpacker& unpacker, std::chrono::microseconds tick)
        : m_unpack(unpacker), m_tick(tick)
    {
    }

    StepJobStart Begin(const CString& input,
                       std::optional<std::vector<FileId>> replaceOnly) override
    {
        // The archive's directory gives the members' names.
        UnpackOptions options;
        // Passed on as it came: no list at all means that nothing may be replaced.
        options.replaceOnly = std::move(replaceOnly);
        const ArchiveResult result = m_unpack.Begin(input, options);
        m_finished = false;
        SetError(ErrorOf(result));
        return StartOf(result);
    }
    std::vector<CString> GetOutputs() const override { return m_unpack.GetOutputPaths(); }
    void Step() override
    {
        // As much as the tick's time allows, 17 sectors' worth at a time as a rejoin's tick.
        const auto start = std::chrono::steady_clock::now();
        // The clock is looked at after each step, so at least one step runs even with a tick of
        // zero, and a tick can overrun by part of a step. With 12 ms allowed and steps of 5 ms,
        // three steps run and the tick takes 15 ms.
        ArchiveResult result;
        do
            result = m_unpack.Step(SECTORS_PER_STEP * SECTOR_SIZE);
        while (result.Succeeded() && !m_unpack.IsDone() &&
               std::chrono::steady_clock::now() - start < m_tick);
        // A failure finishes the job too, although the unpacker is not done; without this the
        // timer would go on stepping a failed unpack.
        m_finished = !result.Succeeded() || m_unpack.IsDone();
        if (result.Succeeded() && m_finished)
        {
            // Commit's result takes the place of the last step's, so a failure there becomes the
            // job's error. The list of written files is not needed here.
            std::vector<CString> written;
            result = m_unpack.Commit(written);
        }
        SetError(ErrorOf(result));
    }
    bool IsDone() const override { return m_finished; }
    ULONGLONG GetDone() const override { return m_unpack.GetDone(); }
    ULONGLONG GetTotal() const override { return m_unpack.GetTotal(); }
    CString GetStatusText() const override
    {
        return StatusText("ReJoining", m_unpack.GetDone(), m_unpack.GetTotal());
    }
    void Abandon() override { m_unpack.Abandon(); }

private:
    CUnpacker& m_unpack;
    std::chrono::microseconds m_tick;
    bool m_finished = false;
};

// Watches a pack that runs on another thread. The getters return the values copied by the last
// Begin or Step, not live ones.
class CPackStepJob final : public CStepJob
{
public:
    explicit CPackStepJob(CPackJob& pack) : m_pack(pack) {}

    StepJobStart Begin(const CString& input,
                       std::optional<std::vector<FileId>> replaceOnly) override
    {
        // Begin runs the pack up to its first block read: the sheet and its files are open then,
        // and whether the archive exists is known.
        m_input = input;
        PackOptions options;
        options.replaceOnly = std::move(replaceOnly);
        m_pack.Begin(input, options);
        m_finished = false;
        // Copied before Begin returns, because the window sets its bar's range from GetTotal
        // before the first tick.
        m_done = m_pack.GetDone();
        m_total = m_pack.GetTotal();
        // A pack already done at this point has normally been refused or has failed, and its
        // result says which. If it has succeeded, StartOf still gives Started and the next Step
        // finds it finished.
        if (!m_pack.IsDone())
        {
            SetError(std::nullopt);
            return StepJobStart::Started;
        }
        SetError(ErrorOf(m_pack.GetResult()));
        return StartOf(m_pack.GetResult());
    }
    std::vector<CString> GetOutputs() const override { return {ArchivePathFor(m_input)}; }
    void Step() override
    {
        // The pack runs on its own thread: a tick only looks at it, once, so that the bar and the
        // text agree.
        m_finished = m_pack.IsDone();
        // Read after IsDone: once that is true, these are the figures of the finished pack.
        m_done = m_pack.GetDone();
        m_total = m_pack.GetTotal();
        if (m_finished)
            SetError(ErrorOf(m_pack.GetResult()));
    }
    bool IsDone() const override { return m_finished; }
    ULONGLONG GetDone() const override { return m_done; }
    ULONGLONG GetTotal() const override { return m_total; }
    CString GetStatusText() const override { return StatusText("Packing", m_done, m_total); }
    void Abandon() override { m_pack.Abandon(); }

private:
    CPackJob& m_pack;
    CString m_input;
    bool m_finished = false;
    ULONGLONG m_done = 0;
    ULONGLONG m_total = 0;
};
} // namespace

std::unique_ptr<CStepJob> PairStepJob(CSplitJob& job, bool compress)
{
    return std::make_unique<CPairStepJob>(job, compress);
}

std::unique_ptr<CStepJob> UnpackStepJob(CUnpacker& unpacker, std::chrono::microseconds tick)
{
    return std::make_unique<CUnpackStepJob>(unpacker, tick);
}

std::unique_ptr<CStepJob> PackStepJob(CPackJob& pack)
{
    return std::make_unique<CPackStepJob>(pack);
}
