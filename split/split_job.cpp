/*
 * Runs one split or rejoin at a time, in steps. A Begin function opens and measures the inputs,
 * then creates the outputs under temporary names; Step then works through the sectors or records
 * until m_bDone is set. A split goes from PHASE_SPLIT to PHASE_END and, if asked, to PHASE_VERIFY,
 * where the new pair is decoded by the same loop that serves a rejoin. A started job ends in
 * Finish, which commits the outputs, or in Fail, which closes the files and removes the
 * temporaries. Helpers that return false have already called Fail, so their callers only return.
 */
#include "split/split_job.h"

#include "split/pair_names.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr ULONGLONG MAX_COUNTED_LENGTH = 0xFFFFFFFFull; // progress counters are 32-bit
constexpr std::size_t MODE_BLOCK = 64 * 1024;
constexpr std::size_t DATA_BLOCK = 256 * 1024;

} // namespace

// The order matters: CreateOutputs matches these names by position with the files and failure
// codes its callers pass, data before mode.
std::vector<CString> CSplitJob::OutputsOf(bool compress, const CString& inputPath)
{
    if (compress)
        return {DataPathForImage(inputPath), ModePathForImage(inputPath)};
    return {ImagePathForMode(inputPath)};
}

CSplitJob::CSplitJob(CFileSystem& fileSystem)
    : m_fileImage(fileSystem.NewFile()), m_fileData(fileSystem.NewFile()),
      m_fileMode(fileSystem.NewFile()), m_fileExtra(fileSystem.NewFile()), m_outputs(fileSystem)
{
}

// A job destroyed while running must not leave its temporaries behind.
CSplitJob::~CSplitJob()
{
    Abandon();
}

// Abandon comes first, so that a running job's temporaries are removed while m_outputs still has
// its record of them. The options and the callbacks are not touched and carry over to the next
// job.
void CSplitJob::Reset()
{
    Abandon();
    m_outputs.Reset();
    m_outcome = JobOutcome::Idle;
    m_strOutcome.Empty();
    m_strSetupPath.Empty();
    m_strSetupError.Empty();
    m_counts = SplitCounts{};
    m_inputStatus = FileStatus{};
    m_imageBytes = 0;
    m_dataOut.clear();
    m_modeOut.clear();
    m_imageOut.clear();
    m_modeIn.reset();
    m_dataIn.reset();
    m_imageSource.reset();
}

// Cleans up by itself because the job is not yet Running: Abandon would do nothing for it. The
// outcome stays Idle, and the path and reason are kept apart from those of a job that ran.
JobSetup CSplitJob::SetupFailed(JobSetup failure, const CString& path, const CString& reason)
{
    CloseAll();
    m_outputs.RemoveTemporaries();
    m_strSetupPath = path;
    m_strSetupError = reason;
    return failure;
}

// To be called for every input before CreateOutputs, since a file protected later would not count
// when the output names are checked.
JobSetup CSplitJob::OpenInput(CFile& file, const CString& path, JobSetup failure, ULONGLONG& length,
                              FileStatus& status)
{
    if (!file.Open(path, CFile::modeRead) || !file.GetStatus(status) || !file.GetLength64(length))
        return SetupFailed(failure, path, file.GetErrorText());
    // No output may ever be one of the files the job reads, whatever it is called.
    m_outputs.AddProtected(status.id);
    return JobSetup::Ok;
}

// The three lists run in parallel: entry i gives the final name, the file to open and the failure
// to report. The extra file is added to all three, so it is checked and created like the others.
JobSetup CSplitJob::CreateOutputs(std::vector<CFile*> files, std::vector<JobSetup> failures,
                                  unsigned permissions)
{
    std::vector<CString> paths =
        OutputsOf(m_bCompressing, m_bCompressing ? m_strImagePath : m_strModePath);
    if (m_extraContents)
    {
        paths.push_back(m_strExtraPath);
        files.push_back(m_fileExtra.get());
        failures.push_back(JobSetup::ExtraFailed);
    }
    // A dry run neither checks names nor creates files; WriteOut later counts the bytes without
    // writing them.
    if (m_bDryRun)
        return JobSetup::Ok;
    CString reason;
    // Every final name first: a name that cannot be used must not cost the others anything.
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!m_outputs.CheckFinal(paths[i], reason))
            return SetupFailed(failures[i], paths[i], reason);
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!m_outputs.Create(*files[i], paths[i], permissions, reason))
            return SetupFailed(failures[i], paths[i], reason);
    return JobSetup::Ok;
}

// The last act of a setup: from here on the job is Running, and Abandon will clean up after it.
void CSplitJob::Start(DWORD total, std::int8_t phase)
{
    m_dwTotal = total;
    m_nPhase = phase;
    m_dwPosition = 0;
    m_nFrame = FIRST_FRAME;
    m_bDone = false;
    m_outcome = JobOutcome::Running;
}

JobSetup CSplitJob::BeginSplit(const CString& imagePath)
{
    Reset();
    m_bCompressing = true;
    m_strImagePath = imagePath;
    m_strDataPath = DataPathForImage(imagePath);
    m_strModePath = ModePathForImage(imagePath);
    JobSetup result =
        OpenInput(*m_fileImage, imagePath, JobSetup::ImageFailed, m_imageLength, m_inputStatus);
    if (result != JobSetup::Ok)
        return result;
    // Keeps the cast to DWORD below exact: 4294967295 bytes are accepted, 4294967296 are refused.
    if (m_imageLength > MAX_COUNTED_LENGTH)
        return SetupFailed(JobSetup::TooLarge, imagePath,
                           "the image is 4 GiB or larger, more than a CD holds");
    result = CreateOutputs({m_fileData.get(), m_fileMode.get()},
                           {JobSetup::DataFailed, JobSetup::ModeFailed}, m_inputStatus.permissions);
    if (result != JobSetup::Ok)
        return result;
    // An empty image has no sector to split: the first pass closes the job.
    Start(static_cast<DWORD>(m_imageLength), m_imageLength == 0 ? PHASE_END : PHASE_SPLIT);
    return JobSetup::Ok;
}

JobSetup CSplitJob::BeginRejoin(const CString& modePath)
{
    Reset();
    m_bCompressing = false;
    m_strModePath = modePath;
    m_strDataPath = DataPathForMode(modePath);
    m_strImagePath = ImagePathForMode(modePath);
    FileStatus dataStatus;
    // Read-only: the pair is only read, and may sit on read-only media.
    JobSetup result =
        OpenInput(*m_fileMode, modePath, JobSetup::ModeFailed, m_modeLength, m_inputStatus);
    if (result != JobSetup::Ok)
        return result;
    if (m_modeLength > MAX_COUNTED_LENGTH)
        return SetupFailed(JobSetup::TooLarge, modePath, "the mode file is 4 GiB or larger");
    result = OpenInput(*m_fileData, m_strDataPath, JobSetup::DataFailed, m_dataLength, dataStatus);
    if (result != JobSetup::Ok)
        return result;
    // A rejoin knows these lengths from the start, and nothing is added to them later. In a split
    // they start at zero and grow with each write.
    m_counts.dataBytes = m_dataLength;
    m_counts.modeBytes = m_modeLength;
    result = CreateOutputs({m_fileImage.get()}, {JobSetup::ImageFailed}, m_inputStatus.permissions);
    if (result != JobSetup::Ok)
        return result;
    m_modeIn = std::make_unique<CFileSource>(*m_fileMode, MODE_BLOCK);
    m_dataIn = std::make_unique<CFileSource>(*m_fileData, DATA_BLOCK);
    // The phase has no effect on a rejoin: Step and InputsUsedUp look at m_bCompressing first.
    // Progress counts bytes of the mode file, not of the image.
    Start(static_cast<DWORD>(m_modeLength), PHASE_END);
    return JobSetup::Ok;
}

// A verified split goes over the image twice, so its total is doubled: with 1000 image bytes, the
// end of the split gives 1000 / 2000 = 0.5, and halfway through the verification 1500 / 2000 =
// 0.75. An empty input gives 0 until the job is done.
double CSplitJob::GetFraction() const
{
    if (m_bDone)
        return 1.0;
    if (!m_bCompressing)
        return m_modeLength ? static_cast<double>(m_dwPosition) / m_modeLength : 0.0;
    const double total = static_cast<double>(m_imageLength) * (m_bVerify ? 2 : 1);
    return total > 0 ? static_cast<double>(m_imageBytes) / total : 0.0;
}

// Spends a budget of passes, at least one even for zero or a negative count. Each branch uses up a
// pass or more or else ends the job, so the loop cannot stand still.
void CSplitJob::Step(int sectors)
{
    int passes = std::max(sectors, 1);
    while (passes > 0 && !m_bDone)
    {
        if (!m_bCompressing)
            passes -= RejoinRecords(passes, false);
        else if (m_nPhase == PHASE_SPLIT)
        {
            // Rounded up, so that a partial last sector costs a pass too: two sectors and 100
            // bytes left make 3. Something is always left in this phase, so the count is at least
            // 1.
            const ULONGLONG left = m_imageLength - m_imageBytes;
            const int count = static_cast<int>(
                std::min<ULONGLONG>(passes, (left + SECTOR_SIZE - 1) / SECTOR_SIZE));
            SplitSectors(count);
            passes -= count;
        }
        else if (m_nPhase == PHASE_END)
        {
            // The pass after the last sector closes the job (or starts its verification).
            --passes;
            if (!InputsUsedUp())
                return;
            // A dry run has written no pair that could be read back.
            if (m_bVerify && !m_bDryRun)
                BeginVerify();
            else
                Finish();
        }
        else
            passes -= RejoinRecords(passes, true);
    }
    if (m_bDone)
        return;
    if (m_bCompressing && m_nPhase == PHASE_SPLIT)
        m_strWork.Format("Splitting:\r\n%i out of %i", static_cast<int>(m_dwPosition),
                         static_cast<int>(m_dwTotal));
    else if (!m_bCompressing)
        m_strWork.Format("ReJoining:\r\n%i out of %i", static_cast<int>(m_dwPosition),
                         static_cast<int>(m_dwTotal));
}

// Callers ask for no more than what is left of the measured length, so a short read is always a
// failure: an error, or a file cut since it was opened.
bool CSplitJob::ReadImage(BYTE* buffer, UINT count)
{
    if (m_fileImage->Read(buffer, count) == count)
    {
        m_imageBytes += count;
        return true;
    }
    return ReadFailed(*m_fileImage);
}

bool CSplitJob::ReadFailed(CFile& file)
{
    // Put together before Fail closes the files, while the error text still belongs to this
    // failure.
    const CString reason =
        file.HasFailed() ? file.GetErrorText() : CString("it changed length while it was read");
    Fail(JobOutcome::ReadFailed, CString("Couldn't read ") + Describe(file) + ": " + reason);
    return false;
}

// Reads the whole batch at once, encodes it sector by sector into the two output buffers, and
// writes each buffer once at the end.
void CSplitJob::SplitSectors(int sectors)
{
    const ULONGLONG left = m_imageLength - m_imageBytes;
    const UINT bytes =
        static_cast<UINT>(std::min<ULONGLONG>(left, ULONGLONG(sectors) * SECTOR_SIZE));
    m_imageIn.resize(bytes);
    if (!ReadImage(m_imageIn.data(), bytes))
        return;
    // Sees each batch of image bytes once and in order, before it is encoded; the verification
    // does not show them again.
    if (m_imageObserver)
        m_imageObserver(m_imageIn.data(), bytes);
    for (UINT at = 0; at < bytes; at += SECTOR_SIZE)
    {
        const BYTE* raw = m_imageIn.data() + at;
        const UINT count = std::min<UINT>(SECTOR_SIZE, bytes - at);
        if (count < SECTOR_SIZE)
        {
            // The image's last, partial sector: kept as raw bytes behind a record of its own.
            EncodeTail(raw, count, m_dataOut, m_modeOut);
            m_counts.tailBytes = count;
            m_dwPosition += count;
            break;
        }
        const SectorRecord record =
            EncodeSector(raw, m_nFrame, m_removeZeros, m_sector, m_dataOut, m_modeOut);
        // The bits above FLAG_SHIFT tell which parts the encoder had to store for this sector;
        // they are counted by sector class.
        const BYTE flags = record.modeByte >> FLAG_SHIFT;
        ++m_counts.sectors[record.sectorClass];
        m_counts.edcStored[record.sectorClass] += (flags & FLAG_EDC) ? 1 : 0;
        m_counts.eccStored[record.sectorClass] += (flags & FLAG_ECC) ? 1 : 0;
        m_counts.demoted += record.demoted ? 1 : 0;
        ++m_nFrame;
        m_dwPosition += SECTOR_SIZE;
    }
    // Comes before the phase changes, because the verification reads the pair from its files and
    // would miss bytes still in the buffers.
    if (!FlushWrites())
        return;
    if (m_imageBytes >= m_imageLength)
        m_nPhase = PHASE_END;
}

// Decodes up to `records` records and returns how many passes that used. A rejoin collects the
// image bytes to write; a verification compares them with the image read again. Both end the job
// here once the mode file is used up.
int CSplitJob::RejoinRecords(int records, bool verify)
{
    CFileSource& mode = *m_modeIn;
    // The pair being verified was written by this job, so its length is the count of bytes
    // written, not a length measured at the start.
    const ULONGLONG modeLength = verify ? m_counts.modeBytes : m_modeLength;
    int done = 0;
    bool ended = mode.GetConsumed() >= modeLength; // an empty mode file: an empty image
    while (done < records && !ended)
    {
        const ULONGLONG recordStart = mode.GetConsumed();
        DecodedRecord record;
        const RecordResult result = DecodeRecord(mode, *m_dataIn, m_nFrame, m_raw, record);
        ++done;
        if (!Rebuilt(result, record, recordStart))
            return done;
        if (verify)
        {
            m_imageIn.resize(record.count);
            if (m_imageSource->Read(m_imageIn.data(), record.count) != record.count)
            {
                ReadFailed(*m_fileImage);
                return done;
            }
            // The image's bytes are counted twice: once split, once verified.
            const ULONGLONG sectorStart = m_imageBytes - m_imageLength;
            m_imageBytes += record.count;
            if (std::memcmp(m_imageIn.data(), m_raw, record.count) != 0)
            {
                CString text;
                text.Format("The new pair does not rebuild the image %s: the sector at byte "
                            "%llu differs.",
                            Quoted(m_strImagePath).c_str(),
                            static_cast<unsigned long long>(sectorStart));
                Fail(JobOutcome::VerifyFailed, text);
                return done;
            }
        }
        else
        {
            m_imageOut.insert(m_imageOut.end(), m_raw, m_raw + record.count);
            if (m_imageObserver)
                m_imageObserver(m_raw, record.count);
            m_imageBytes += record.count;
            m_dwPosition = static_cast<DWORD>(mode.GetConsumed());
        }
        // Must advance once for every record, as in the split: the decoder is given the frame
        // number of the sector it rebuilds.
        ++m_nFrame;
        ended = mode.GetConsumed() >= modeLength;
        if (result == RecordResult::Tail && !ended)
        {
            Fail(JobOutcome::BadFinalRecord, DescribeTailNotLast(m_strModePath, recordStart));
            return done;
        }
    }
    // Writes the batch of a rejoin. In a verification both buffers are empty and nothing is
    // written, which matters because the pair's files are then being read through the same
    // handles.
    if (!FlushWrites())
        return done;
    if (ended && InputsUsedUp())
        Finish();
    // An empty mode file decodes no record, yet the call counts as one pass.
    return std::max(done, 1);
}

// Passes a rebuilt record and turns any other result into the job's failure. Read errors are
// looked for first, since a record cut short by one would otherwise be called damage.
bool CSplitJob::Rebuilt(RecordResult result, const DecodedRecord& record, ULONGLONG recordStart)
{
    if (result == RecordResult::Sector || result == RecordResult::Tail)
        return true;
    CFileSource& mode = *m_modeIn;
    CFileSource& data = *m_dataIn;
    if (mode.HasFailed())
        return ReadFailed(mode.GetFile());
    if (data.HasFailed())
        return ReadFailed(data.GetFile());
    // The data file ended before its measured length: it was cut while the job read it.
    if (result == RecordResult::DataShort && data.GetConsumed() < m_dataLength && !m_bCompressing)
        return ReadFailed(data.GetFile());
    const CString text = DescribeDamage(result, record, recordStart, mode.GetConsumed(),
                                        data.GetConsumed(), m_strModePath, m_strDataPath);
    // The split's own pair failing to decode is a failed verification, whatever the cause.
    Fail(m_bCompressing ? JobOutcome::VerifyFailed : DamageOutcome(result), text);
    return false;
}

// Needs outputs that are open for reading as well as writing. New sources start counting from
// zero, and the frame number starts over, but m_imageBytes runs on: GetFraction and the offset of
// a differing sector depend on it.
void CSplitJob::BeginVerify()
{
    // Through the job's own handles, before anything has a final name: what is checked is
    // exactly what will be committed.
    m_fileImage->SeekToBegin();
    m_fileData->SeekToBegin();
    m_fileMode->SeekToBegin();
    m_modeIn = std::make_unique<CFileSource>(*m_fileMode, MODE_BLOCK);
    m_dataIn = std::make_unique<CFileSource>(*m_fileData, DATA_BLOCK);
    m_imageSource = std::make_unique<CFileSource>(*m_fileImage, DATA_BLOCK);
    m_nFrame = FIRST_FRAME;
    m_nPhase = PHASE_VERIFY;
}

bool CSplitJob::InputsUsedUp()
{
    // Every input must end exactly where it ended when the job measured it.
    BYTE extra;
    if (m_bCompressing && m_nPhase != PHASE_VERIFY)
    {
        // Asks for one byte past the measured end: getting it means the image has grown, and an
        // error here must not pass for the end of the file.
        if (m_fileImage->Read(&extra, 1) != 0 || m_fileImage->HasFailed())
            return ReadFailed(*m_fileImage);
        return true;
    }
    CFileSource& data = *m_dataIn;
    const ULONGLONG dataLength = m_bCompressing ? m_counts.dataBytes : m_dataLength;
    if (!m_modeIn->AtEnd())
        return ReadFailed(m_modeIn->GetFile());
    // The mode file has ended but data bytes are left that no record uses. In a split this means
    // the new pair is wrong; in a rejoin, that the data file is too long.
    if (data.GetConsumed() < dataLength)
    {
        Fail(m_bCompressing ? JobOutcome::VerifyFailed : JobOutcome::DataFileTooLong,
             DescribeUnusedData(m_strDataPath, dataLength - data.GetConsumed()));
        return false;
    }
    if (!data.AtEnd())
        return ReadFailed(data.GetFile());
    if (m_bCompressing && !m_imageSource->AtEnd())
        return ReadFailed(*m_fileImage);
    return true;
}

// If the data write fails, the mode write is skipped, as Fail has already closed both files. The
// count for the image is dropped because RejoinRecords keeps m_imageBytes itself.
bool CSplitJob::FlushWrites()
{
    if (m_bCompressing)
        return WriteOut(*m_fileData, m_dataOut, m_counts.dataBytes) &&
               WriteOut(*m_fileMode, m_modeOut, m_counts.modeBytes);
    ULONGLONG written = 0;
    return WriteOut(*m_fileImage, m_imageOut, written);
}

// Adds to `written` in a dry run too, so the counts come out as if the pair had been stored. The
// buffer is emptied whether or not the write succeeded.
bool CSplitJob::WriteOut(CFile& file, std::vector<BYTE>& buffer, ULONGLONG& written)
{
    const auto count = static_cast<UINT>(buffer.size());
    const bool ok = count == 0 || m_bDryRun || file.Write(buffer.data(), count);
    buffer.clear();
    if (ok)
    {
        written += count;
        return true;
    }
    Fail(JobOutcome::WriteFailed,
         CString("Couldn't write ") + Describe(file) + ": " + file.GetErrorText());
    return false;
}

CString CSplitJob::Describe(const CFile& file) const
{
    // Outputs are named by their final names: the temporary ones mean nothing to a user.
    if (&file == m_fileImage.get())
        return CString("the image file ") + Quoted(m_strImagePath);
    if (&file == m_fileData.get())
        return CString("the data file ") + Quoted(m_strDataPath);
    if (&file == m_fileExtra.get())
        return Quoted(m_strExtraPath);
    return CString("the mode file ") + Quoted(m_strModePath);
}

// The outcome stays Running until the commit has succeeded, so each early return has to go through
// Fail, directly or in WriteOut.
void CSplitJob::Finish()
{
    m_bDone = true;
    CloseInputs();
    CString reason;
    // The last chance to refuse the result: the outputs are written but have no final names yet.
    // It is asked in a dry run as well.
    if (m_beforeCommit && !m_beforeCommit(reason))
    {
        Fail(JobOutcome::CheckFailed, reason);
        return;
    }
    if (!m_bDryRun)
    {
        // Each output made durable before any takes its final name.
        std::vector<CFile*> outputs;
        if (m_bCompressing)
            outputs = {m_fileData.get(), m_fileMode.get()};
        else
            outputs = {m_fileImage.get()};
        if (m_extraContents)
        {
            std::vector<BYTE> contents;
            // Asked for only now, when the whole image has passed the observer and the check
            // above, so the contents may depend on both.
            const CString text = m_extraContents();
            contents.assign(text.c_str(), text.c_str() + text.GetLength());
            ULONGLONG written = 0;
            if (!WriteOut(*m_fileExtra, contents, written))
                return;
            outputs.push_back(m_fileExtra.get());
        }
        for (CFile* file : outputs)
        {
            // Close is checked as well as Flush, because a write error may show only when the file
            // is closed.
            if (!file->Flush() || !file->Close())
            {
                Fail(JobOutcome::WriteFailed,
                     CString("Couldn't write ") + Describe(*file) + ": " + file->GetErrorText());
                return;
            }
        }
        CString failedPath;
        if (!m_outputs.Commit(failedPath, reason))
        {
            Fail(JobOutcome::WriteFailed,
                 CString("Couldn't give ") + Quoted(failedPath) + " its final name: " + reason);
            return;
        }
    }
    m_outcome = JobOutcome::Succeeded;
}

// Replaces the outcome set so far. The files are closed before the temporaries are removed, as
// some systems refuse to delete an open file.
void CSplitJob::Fail(JobOutcome outcome, const CString& text)
{
    m_outcome = outcome;
    m_strOutcome = text;
    m_bDone = true;
    CloseAll();
    m_outputs.RemoveTemporaries();
    m_dataOut.clear();
    m_modeOut.clear();
    m_imageOut.clear();
}

// Acts only on a running job, so a finished or failed one keeps its outcome and calling this again
// does nothing.
void CSplitJob::Abandon()
{
    if (m_outcome == JobOutcome::Running)
        Fail(JobOutcome::Abandoned, "The job was abandoned before it ended.");
}

void CSplitJob::CloseAll()
{
    for (CFile* file : {m_fileImage.get(), m_fileData.get(), m_fileMode.get(), m_fileExtra.get()})
        file->Close();
}

// The outputs stay open: Finish still has to write the extra contents, flush them and close them
// itself.
void CSplitJob::CloseInputs()
{
    if (m_bCompressing)
        m_fileImage->Close();
    else
    {
        m_fileData->Close();
        m_fileMode->Close();
    }
}
