#pragma once

// The mode record of one sector and the payload it puts in the data file (format: README.md,
// "File formats"). The split encodes records here; the rejoin, the split's verification and any
// other reader of a pair decode them here, so writer and reader stay one piece of code.

#include "platform/core/file.h"
#include "sector/cd_sector.h"

#include <cstdint>
#include <functional>
#include <vector>

/// Mode byte bits and the partial-final-sector record.
constexpr BYTE MODE_CLASS_MASK = 0x07;
constexpr BYTE FLAG_EDC = 0x01;
constexpr BYTE FLAG_ECC = 0x02;
constexpr BYTE FLAG_LENGTH = 0x04;
constexpr int FLAG_SHIFT = 3;
/// Class 6 with the length flag: the image's last, partial sector, stored as raw bytes.
constexpr BYTE SECTOR_TAIL = 6;
constexpr BYTE MODE_BYTE_TAIL = SECTOR_TAIL | (FLAG_LENGTH << FLAG_SHIFT);
/// Mode byte, length, subheader, EDC, parity.
constexpr std::size_t MAX_RECORD_SIZE = 1 + 2 + SUBHEADER_SIZE + EDC_SIZE + ECC_SIZE;

/// What the split decided for one sector.
struct SectorRecord
{
    BYTE modeByte = 0;
    BYTE sectorClass = 0; ///< as stored: a sector the pair could not rebuild becomes SECTOR_RAW
    bool demoted = false; ///< classified 1 to 4, stored whole
};

/// Splits the full sector `raw` at `frame`: appends its payload to `data` and its record to
/// `mode`. `removeZeros` is asked once for a sector of class 1 to 5; `sector` is scratch.
SectorRecord EncodeSector(const BYTE* raw, DWORD frame, const std::function<bool()>& removeZeros,
                          CCdSector& sector, std::vector<BYTE>& data, std::vector<BYTE>& mode);
/// The image's last `count` (1 to 2351) bytes: a record of their own and the bytes as they are.
void EncodeTail(const BYTE* raw, UINT count, std::vector<BYTE>& data, std::vector<BYTE>& mode);

/// Sequential bytes for the decoder: a file, or anything else that holds a pair.
class CByteSource
{
public:
    virtual ~CByteSource() = default;
    /// Copies up to `count` bytes; fewer only at the end or after a failure.
    virtual UINT Read(void* buffer, UINT count) = 0;
    /// Passes over up to `count` bytes as Read would, without handing them out.
    virtual UINT Skip(UINT count);
    /// True once reading failed (rather than ended).
    virtual bool HasFailed() const = 0;
};

/// A file read in large blocks; counts the bytes handed out.
class CFileSource final : public CByteSource
{
public:
    CFileSource(CFile& file, std::size_t blockSize);
    UINT Read(void* buffer, UINT count) override;
    UINT Skip(UINT count) override { return Take(nullptr, count); }
    bool HasFailed() const override { return m_file.HasFailed(); }
    ULONGLONG GetConsumed() const { return m_consumed; }
    /// True when no byte follows what was consumed (reads one ahead to find out).
    bool AtEnd();
    CFile& GetFile() { return m_file; }

private:
    bool Fill();
    UINT Take(BYTE* out, UINT count);

    CFile& m_file;
    std::vector<BYTE> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    ULONGLONG m_consumed = 0;
};

/// Bytes already in memory: a stretch of a pair read at random.
class CSpanSource final : public CByteSource
{
public:
    CSpanSource(const BYTE* bytes, std::size_t count) : m_bytes(bytes), m_count(count) {}
    UINT Read(void* buffer, UINT count) override;
    UINT Skip(UINT count) override;
    bool HasFailed() const override { return false; }
    std::size_t GetConsumed() const { return m_at; }
    /// Moves to byte `position` of the span (at most its length).
    void SeekTo(std::size_t position) { m_at = position < m_count ? position : m_count; }

private:
    const BYTE* m_bytes;
    std::size_t m_count;
    std::size_t m_at = 0;
};

/// A stretch of known length that is only skipped, never read: walking the records needs the
/// data file's length, not its bytes.
class CLengthSource final : public CByteSource
{
public:
    explicit CLengthSource(ULONGLONG length) : m_length(length) {}
    UINT Read(void*, UINT) override { return 0; }
    UINT Skip(UINT count) override;
    bool HasFailed() const override { return false; }
    ULONGLONG GetConsumed() const { return m_consumed; }

private:
    ULONGLONG m_length;
    ULONGLONG m_consumed = 0;
};

enum class RecordResult
{
    Sector,         ///< a whole sector was rebuilt
    Tail,           ///< the image's partial last sector was rebuilt
    ModeCut,        ///< the mode source ended (or failed) inside the record
    DataShort,      ///< the data source ended (or failed) before the payload did
    LengthTooLarge, ///< the stored length exceeds the class's payload
    BadTail,        ///< a partial-sector record with a length outside 1..2351
};

struct DecodedRecord
{
    BYTE modeByte = 0;
    UINT length = 0; ///< the payload length, stored or implied
    UINT count = 0;  ///< bytes rebuilt: 2352, or a tail's length
};

/// Reads the next record from `mode` and its payload from `data` and rebuilds the sector at
/// `frame` into `sector` (2352 bytes). The caller checks that a tail is the last record.
RecordResult DecodeRecord(CByteSource& mode, CByteSource& data, DWORD frame, BYTE* sector,
                          DecodedRecord& record);
/// Passes over the next record as DecodeRecord reads it, with the same checks and results, but
/// skips its payload and rebuilds nothing: to find where each record's bytes lie.
RecordResult WalkRecord(CByteSource& mode, CByteSource& data, DecodedRecord& record);

/// What a record that failed to decode (any result but Sector and Tail, the sources not having
/// failed) says about the pair, naming the file at fault: the words of the rejoin and of every
/// other reader of a pair. `recordStart` is the record's first byte in the mode file, the
/// consumed counts how far each source got.
CString DescribeDamage(RecordResult result, const DecodedRecord& record, ULONGLONG recordStart,
                       ULONGLONG modeConsumed, ULONGLONG dataConsumed, const CString& modePath,
                       const CString& dataPath);
/// A partial-sector record followed by more records.
CString DescribeTailNotLast(const CString& modePath, ULONGLONG recordStart);
/// Data bytes after the last one a record uses.
CString DescribeUnusedData(const CString& dataPath, ULONGLONG unused);
