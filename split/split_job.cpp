#include "split/split_job.h"

#include "sector/edc_ecc.h"

#include <algorithm>
#include <cstring>

// File formats: README.md, "File formats".

namespace
{
constexpr ULONGLONG MAX_COUNTED_LENGTH = 0xFFFFFFFFull; // progress counters are 32-bit

bool IsRegenerated(int sectorClass)
{
    return SECTOR_CLASSES[sectorClass].Regenerated();
}

bool HasSubheader(int sectorClass)
{
    return SECTOR_CLASSES[sectorClass].hasSubheader;
}

bool HasEcc(int sectorClass)
{
    return SECTOR_CLASSES[sectorClass].hasEcc;
}

std::size_t EdcOffset(int sectorClass)
{
    return SECTOR_CLASSES[sectorClass].edcOffset;
}

bool IsAllZero(const BYTE* bytes, std::size_t count)
{
    return std::all_of(bytes, bytes + count, [](BYTE b) { return b == 0; });
}

CString Quoted(const CString& path)
{
    return CString("\"") + path + "\"";
}
} // namespace

CString DataPathForImage(const CString& imagePath)
{
    return imagePath + ".data";
}

CString ModePathForImage(const CString& imagePath)
{
    return imagePath + ".mode";
}

CString DataPathForMode(const CString& modePath)
{
    return modePath.Left(modePath.GetLength() - 4) + "data";
}

CString ImagePathForMode(const CString& modePath)
{
    return modePath.Left(modePath.GetLength() - 5);
}

CSplitJob::CSplitJob(CFileSystem& fileSystem)
    : m_fileImage(fileSystem.NewFile()), m_fileData(fileSystem.NewFile()),
      m_fileMode(fileSystem.NewFile()), m_fs(fileSystem)
{
}

CSplitJob::~CSplitJob()
{
    Abandon();
}

bool CSplitJob::CreateTemporary(CFile& file, const CString& finalPath, int index)
{
    // Beside the final name, so that the last rename stays on one file system.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        CString temp = finalPath + ".part";
        if (attempt > 0)
        {
            CString number;
            number.Format("%d", attempt);
            temp += number;
        }
        if (file.Open(temp, CFile::modeCreate | CFile::modeWrite | CFile::modeExclusive))
        {
            m_strOutput[index] = finalPath;
            m_strTemp[index] = temp;
            m_nOutputs = index + 1;
            return true;
        }
        if (!m_fs.Exists(temp))
            break;
    }
    m_strSetupError = file.GetErrorText();
    return false;
}

void CSplitJob::Start(DWORD total)
{
    m_dwTotal = total;
    m_bDone = false;
    m_dwPosition = 0;
    m_nFrame = FIRST_FRAME;
    m_dataConsumed = 0;
    m_outcome = JobOutcome::Running;
    m_strOutcome.Empty();
}

JobSetup CSplitJob::BeginSplit(const CString& imagePath)
{
    Abandon();
    m_nOutputs = 0;
    if (!m_fileImage->Open(imagePath, CFile::modeRead))
    {
        m_strSetupError = m_fileImage->GetErrorText();
        return JobSetup::ImageFailed;
    }
    const ULONGLONG length = m_fileImage->GetLength64();
    if (length > MAX_COUNTED_LENGTH)
    {
        m_fileImage->Close();
        m_strSetupError = "the image is 4 GiB or larger, more than a CD holds";
        return JobSetup::TooLarge;
    }
    if (!CreateTemporary(*m_fileData, DataPathForImage(imagePath), 0))
    {
        m_fileImage->Close();
        return JobSetup::DataFailed;
    }
    if (!CreateTemporary(*m_fileMode, ModePathForImage(imagePath), 1))
    {
        m_fileData->Close();
        RemoveTemporaries();
        m_fileImage->Close();
        return JobSetup::ModeFailed;
    }
    m_fileImage->SeekToBegin();
    m_bCompressing = true;
    // An empty image has no sector to split: the first pass closes the job.
    m_nPhase = length == 0 ? 1 : 0;
    Start(static_cast<DWORD>(length));
    return JobSetup::Ok;
}

JobSetup CSplitJob::BeginRejoin(const CString& modePath)
{
    Abandon();
    m_nOutputs = 0;
    // Read-only: the pair is only read, and may sit on read-only media.
    if (!m_fileMode->Open(modePath, CFile::modeRead))
    {
        m_strSetupError = m_fileMode->GetErrorText();
        return JobSetup::ModeFailed;
    }
    const ULONGLONG length = m_fileMode->GetLength64();
    if (length > MAX_COUNTED_LENGTH)
    {
        m_fileMode->Close();
        m_strSetupError = "the mode file is 4 GiB or larger";
        return JobSetup::TooLarge;
    }
    if (!m_fileData->Open(DataPathForMode(modePath), CFile::modeRead))
    {
        m_strSetupError = m_fileData->GetErrorText();
        m_fileMode->Close();
        return JobSetup::DataFailed;
    }
    if (!CreateTemporary(*m_fileImage, ImagePathForMode(modePath), 0))
    {
        m_fileData->Close();
        m_fileMode->Close();
        return JobSetup::ImageFailed;
    }
    m_nPhase = 1;
    m_bCompressing = false;
    Start(static_cast<DWORD>(length));
    m_dataLength = m_fileData->GetLength64();
    m_fileData->SeekToBegin();
    m_fileMode->SeekToBegin();
    return JobSetup::Ok;
}

void CSplitJob::SplitStep()
{
    for (int pass = 0; pass < SECTORS_PER_STEP && !m_bDone; ++pass)
    {
        if (m_nPhase == 0)
            SplitSector();
        else
            Finish();
    }
    if (!m_bDone && m_nPhase == 0)
        m_strWork.Format("Splitting:\r\n%i out of %i", static_cast<int>(m_dwPosition),
                         static_cast<int>(m_dwTotal));
}

void CSplitJob::SplitSector()
{
    const DWORD remaining = m_dwTotal - m_dwPosition;
    if (remaining < SECTOR_SIZE)
    {
        // The image's last, partial sector: kept as raw bytes behind a record of its own.
        const UINT count = remaining;
        const UINT got = m_fileImage->Read(m_raw, count);
        if (got != count)
        {
            ReadFailed(*m_fileImage);
            return;
        }
        m_modeByte = MODE_BYTE_TAIL;
        m_nType = SECTOR_TAIL;
        m_nFlags = FLAG_LENGTH;
        m_nLength = count;
        if (!WriteOut(*m_fileData, m_raw, count) || !WriteOut(*m_fileMode, &m_modeByte, 1) ||
            !WriteLength())
            return;
        m_dwPosition += count;
        m_nPhase = 1;
        return;
    }

    const UINT got = m_fileImage->Read(m_raw, SECTOR_SIZE);
    if (got != SECTOR_SIZE)
    {
        ReadFailed(*m_fileImage);
        return;
    }
    m_sector.Load(m_raw);
    m_nType = static_cast<std::int8_t>(m_sector.GetClass());
    m_nFlags = 0;

    // The pair does not hold the address, nor Mode 1's intermediate bytes: a sector that the
    // rejoin would not give back exactly is stored whole.
    if (m_nType >= SECTOR_MODE1 && m_nType <= SECTOR_MODE2_FORM2)
    {
        BYTE header[SUBHEADER_OFFSET];
        WriteAddress(header, m_nFrame);
        const bool addressed = std::memcmp(header + HEADER_OFFSET, m_raw + HEADER_OFFSET, 3) == 0;
        const bool intermediateZero =
            m_nType != SECTOR_MODE1 ||
            IsAllZero(m_raw + INTERMEDIATE_OFFSET_MODE1, INTERMEDIATE_SIZE_MODE1);
        if (!addressed || !intermediateZero)
            m_nType = SECTOR_RAW;
    }
    const BYTE* payload =
        m_nType == static_cast<std::int8_t>(m_sector.GetClass()) ? m_sector.GetPayload() : m_raw;
    const DWORD classLength = SECTOR_CLASSES[m_nType].payloadLength;

    if (m_nType != SECTOR_ZERO)
    {
        m_nLength = classLength;
        std::memcpy(m_work, payload, m_nLength);
        if (RemoveTrailingZeros())
        {
            while (m_nLength != 0 && m_work[m_nLength - 1] == 0)
                --m_nLength;
        }
        if (!WriteOut(*m_fileData, m_work, m_nLength))
            return;
        if (m_nLength != classLength)
            m_nFlags |= FLAG_LENGTH;
    }

    if (IsRegenerated(m_nType))
    {
        std::memcpy(m_work, m_raw, SECTOR_SIZE);
        RegenerateSector(m_work, m_nType);
        const std::size_t edc = EdcOffset(m_nType);
        m_bEccStored = false;
        m_bEdcStored = std::memcmp(m_work + edc, m_raw + edc, EDC_SIZE) != 0;
        if (HasEcc(m_nType))
            m_bEccStored = std::memcmp(m_work + ECC_OFFSET, m_raw + ECC_OFFSET, ECC_SIZE) != 0;
        m_nFlags |= (m_bEdcStored ? FLAG_EDC : 0) | (m_bEccStored ? FLAG_ECC : 0);
    }

    m_modeByte = static_cast<BYTE>(m_nType | (m_nFlags << FLAG_SHIFT));
    if (!WriteOut(*m_fileMode, &m_modeByte, 1))
        return;
    if ((m_nFlags & FLAG_LENGTH) && !WriteLength())
        return;
    if (HasSubheader(m_nType) && !WriteOut(*m_fileMode, m_raw + SUBHEADER_OFFSET, SUBHEADER_SIZE))
        return;
    if ((m_nFlags & FLAG_EDC) && !WriteOut(*m_fileMode, m_raw + EdcOffset(m_nType), EDC_SIZE))
        return;
    if ((m_nFlags & FLAG_ECC) && !WriteOut(*m_fileMode, m_raw + ECC_OFFSET, ECC_SIZE))
        return;

    ++m_nFrame;
    m_dwPosition += SECTOR_SIZE;
    if (m_dwPosition >= m_dwTotal)
        m_nPhase = 1;
}

void CSplitJob::RejoinStep()
{
    for (int pass = 0; pass < SECTORS_PER_STEP && !m_bDone; ++pass)
    {
        if (m_nPhase != 1)
            continue;
        if (m_dwPosition >= m_dwTotal)
            Finish(); // an empty mode file: an empty image
        else
            RejoinRecord();
    }
    if (!m_bDone && m_nPhase == 1)
        m_strWork.Format("ReJoining:\r\n%i out of %i", static_cast<int>(m_dwPosition),
                         static_cast<int>(m_dwTotal));
}

void CSplitJob::RejoinRecord()
{
    const DWORD recordStart = m_dwPosition;
    if (!ReadMode(&m_modeByte, 1))
        return;
    m_nLength = 0;
    m_nType = static_cast<std::int8_t>(m_modeByte & MODE_CLASS_MASK);
    m_nFlags = static_cast<std::int8_t>((m_modeByte >> FLAG_SHIFT) & 0x0F);
    std::memset(m_raw, 0, SECTOR_SIZE);

    if (m_modeByte == MODE_BYTE_TAIL)
    {
        if (!ReadLength())
            return;
        if (m_nLength == 0 || m_nLength >= SECTOR_SIZE || m_dwPosition < m_dwTotal)
        {
            CString text;
            text.Format(" has a partial-sector record at byte %u that is not a valid last "
                        "record (length %u); the pair is damaged.",
                        static_cast<unsigned>(recordStart), static_cast<unsigned>(m_nLength));
            Fail(JobOutcome::BadFinalRecord,
                 CString("The mode file ") + Quoted(m_fileMode->GetFilePath()) + text);
            return;
        }
        if (!ReadData(m_raw, m_nLength) || !WriteOut(*m_fileImage, m_raw, m_nLength))
            return;
        ++m_nFrame;
        Finish();
        return;
    }

    if (m_nType != SECTOR_ZERO && m_nType != SECTOR_RAW)
        std::memcpy(m_raw, SYNC_PATTERN.data(), SYNC_SIZE);

    if (m_nType >= SECTOR_MODE1 && m_nType <= SECTOR_RAW)
    {
        const DWORD classLength = SECTOR_CLASSES[m_nType].payloadLength;
        m_nLength = classLength;
        if (m_nFlags & FLAG_LENGTH)
        {
            if (!ReadLength())
                return;
            if (m_nLength > classLength)
            {
                CString text;
                text.Format(" has a record at byte %u with a stored length of %u bytes, more than "
                            "its class holds (%u); the pair is damaged.",
                            static_cast<unsigned>(recordStart), static_cast<unsigned>(m_nLength),
                            static_cast<unsigned>(classLength));
                Fail(JobOutcome::LengthTooLarge,
                     CString("The mode file ") + Quoted(m_fileMode->GetFilePath()) + text);
                return;
            }
        }
        if (!ReadData(m_raw + SECTOR_CLASSES[m_nType].payloadOffset, m_nLength))
            return;
    }
    m_bEdcStored = (m_nFlags & FLAG_EDC) != 0;
    m_bEccStored = (m_nFlags & FLAG_ECC) != 0;

    if (HasSubheader(m_nType))
    {
        if (!ReadMode(m_raw + SUBHEADER_OFFSET, SUBHEADER_SIZE))
            return;
        std::memcpy(m_raw + SUBHEADER_COPY_OFFSET, m_raw + SUBHEADER_OFFSET, SUBHEADER_SIZE);
    }

    if (m_nType != SECTOR_ZERO && m_nType != SECTOR_RAW)
    {
        WriteHeader();
        if (!(m_bEdcStored && m_bEccStored))
            RegenerateSector(m_raw, m_nType);
        WriteHeader(); // Form 1 regeneration leaves the header zero
    }

    if (IsRegenerated(m_nType))
    {
        if (m_bEdcStored && !ReadMode(m_raw + EdcOffset(m_nType), EDC_SIZE))
            return;
        if (m_nType == SECTOR_MODE1)
            std::memset(m_raw + INTERMEDIATE_OFFSET_MODE1, 0, INTERMEDIATE_SIZE_MODE1);
        if (HasEcc(m_nType) && m_bEccStored && !ReadMode(m_raw + ECC_OFFSET, ECC_SIZE))
            return;
    }

    if (!WriteOut(*m_fileImage, m_raw, SECTOR_SIZE))
        return;
    ++m_nFrame;
    if (m_dwPosition >= m_dwTotal)
        Finish();
}

void CSplitJob::WriteHeader()
{
    WriteAddress(m_raw, m_nFrame);
    m_raw[MODE_BYTE_OFFSET] = static_cast<BYTE>(m_nType <= SECTOR_MODE2 ? m_nType : 2);
}

bool CSplitJob::WriteLength()
{
    const BYTE length[2] = {static_cast<BYTE>(m_nLength), static_cast<BYTE>(m_nLength >> 8)};
    return WriteOut(*m_fileMode, length, 2);
}

bool CSplitJob::ReadLength()
{
    BYTE length[2];
    if (!ReadMode(length, 2))
        return false;
    m_nLength = length[0] | (length[1] << 8);
    return true;
}

bool CSplitJob::ReadMode(void* buffer, UINT count)
{
    const UINT got = m_fileMode->Read(buffer, count);
    m_dwPosition += got;
    if (got == count)
        return true;
    if (m_fileMode->HasFailed())
        return ReadFailed(*m_fileMode);
    CString text;
    text.Format(" ends in the middle of a record (%u bytes); the pair is damaged.",
                static_cast<unsigned>(m_dwPosition));
    Fail(JobOutcome::ModeRecordCut,
         CString("The mode file ") + Quoted(m_fileMode->GetFilePath()) + text);
    return false;
}

bool CSplitJob::ReadData(void* buffer, UINT count)
{
    if (count == 0)
        return true;
    const UINT got = m_fileData->Read(buffer, count);
    m_dataConsumed += got;
    if (got == count)
        return true;
    if (m_fileData->HasFailed())
        return ReadFailed(*m_fileData);
    CString text;
    text.Format(" is shorter (%llu bytes) than the records of the mode file need; the pair is "
                "damaged or does not belong together.",
                static_cast<unsigned long long>(m_dataLength));
    Fail(JobOutcome::DataFileShort,
         CString("The data file ") + Quoted(m_fileData->GetFilePath()) + text);
    return false;
}

bool CSplitJob::ReadFailed(CFile& file)
{
    const CString reason =
        file.HasFailed() ? file.GetErrorText() : CString("it ended early (did it change?)");
    Fail(JobOutcome::ReadFailed, CString("Couldn't read ") + Describe(file) + ": " + reason);
    return false;
}

bool CSplitJob::WriteOut(CFile& file, const void* buffer, UINT count)
{
    if (count == 0 || file.Write(buffer, count))
        return true;
    Fail(JobOutcome::WriteFailed,
         CString("Couldn't write ") + Describe(file) + ": " + file.GetErrorText());
    return false;
}

CString CSplitJob::Describe(const CFile& file) const
{
    // Outputs are named by their final names: the temporary ones mean nothing to a user.
    if (&file == m_fileImage.get())
        return CString("the image file ") +
               Quoted(m_bCompressing ? file.GetFilePath() : m_strOutput[0]);
    if (&file == m_fileData.get())
        return CString("the data file ") +
               Quoted(m_bCompressing ? m_strOutput[0] : file.GetFilePath());
    return CString("the mode file ") + Quoted(m_bCompressing ? m_strOutput[1] : file.GetFilePath());
}

void CSplitJob::Finish()
{
    m_bDone = true;
    if (!m_bCompressing && m_dataConsumed < m_dataLength)
    {
        CString text;
        text.Format(" has %llu bytes that no record of the mode file uses; the pair is damaged or "
                    "does not belong together.",
                    static_cast<unsigned long long>(m_dataLength - m_dataConsumed));
        Fail(JobOutcome::DataFileTooLong,
             CString("The data file ") + Quoted(m_fileData->GetFilePath()) + text);
        return;
    }
    if (!CommitOutputs())
        return;
    m_outcome = JobOutcome::Succeeded;
}

bool CSplitJob::CommitOutputs()
{
    // Inputs first, then each output made durable before it takes its final name.
    if (m_bCompressing)
        m_fileImage->Close();
    else
    {
        m_fileData->Close();
        m_fileMode->Close();
    }
    CFile* outputs[2] = {m_bCompressing ? m_fileData.get() : m_fileImage.get(), m_fileMode.get()};
    for (int i = 0; i < m_nOutputs; ++i)
    {
        CFile& file = *outputs[i];
        if (!file.Flush() || !file.Close())
        {
            Fail(JobOutcome::WriteFailed,
                 CString("Couldn't write ") + Describe(file) + ": " + file.GetErrorText());
            return false;
        }
    }
    for (int i = 0; i < m_nOutputs; ++i)
    {
        if (!m_fs.Rename(m_strTemp[i], m_strOutput[i]))
        {
            // A pair is only whole with both files: take back the half already renamed.
            for (int j = 0; j < i; ++j)
                m_fs.Remove(m_strOutput[j]);
            Fail(JobOutcome::WriteFailed, CString("Couldn't give ") + Quoted(m_strTemp[i]) +
                                              " its final name " + Quoted(m_strOutput[i]));
            return false;
        }
    }
    m_nOutputs = 0;
    return true;
}

void CSplitJob::Fail(JobOutcome outcome, const CString& text)
{
    m_outcome = outcome;
    m_strOutcome = text;
    m_bDone = true;
    CloseAll();
    RemoveTemporaries();
}

void CSplitJob::Abandon()
{
    if (m_outcome == JobOutcome::Running)
        Fail(JobOutcome::Abandoned, "The job was abandoned before it ended.");
}

void CSplitJob::CloseAll()
{
    m_fileImage->Close();
    m_fileData->Close();
    m_fileMode->Close();
}

void CSplitJob::RemoveTemporaries()
{
    for (int i = 0; i < m_nOutputs; ++i)
        m_fs.Remove(m_strTemp[i]);
    m_nOutputs = 0;
}
