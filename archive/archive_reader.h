#pragma once

// Reading a NAME.zorv archive (format: docs/FORMAT.md): its members, and any byte range of any
// member, decompressing only the extents the range touches.
//
// Usage:
//   CArchiveReader reader;                               // on the disk, or on a CFileSystem
//   if (reader.Open(path) != ArchiveOutcome::Succeeded) report reader.GetErrorText();
//   for (UINT m = 0; m < reader.GetMembers().size(); ++m) ...
//   UINT got;
//   if (!reader.ReadAt(m, offset, buffer, count, got)) report reader.GetErrorText();
// Open reads the header, the directory and the index (from their copies where the first fails
// its checksum), checks each against the file's length and the fixed bounds before allocating,
// and checks that the extents cover every member exactly. The index is read in blocks: only a
// few stay in memory, and a block read again must match the checksum it had when opened, so a
// hostile or huge index costs a few megabytes whatever it claims. A read checks each chunk's
// CRC-32 and the extent's CRC-32 of the bytes it rebuilds; a damaged extent fails the read with
// the member and the sector or byte range, and no bytes are claimed. Not thread-safe;
// DecodeExtent may run on any thread, and a CSharedReader (archive/shared_reader.h) reads
// members from several threads, as ReadAt does through one.

#include "archive/archive_format.h"
#include "archive/archive_outcome.h"
#include "platform/core/file.h"

#include <memory>
#include <vector>

class CSharedReader;

class CArchiveReader
{
public:
    /// `fileSystem` must outlive the reader.
    explicit CArchiveReader(CFileSystem& fileSystem = CFileSystem::Disk());
    ~CArchiveReader();
    CArchiveReader(const CArchiveReader&) = delete;
    CArchiveReader& operator=(const CArchiveReader&) = delete;

    ArchiveOutcome Open(const CString& path);
    /// Reads the archive through `file`, open already (the packer's own handle, to read its
    /// output back before the commit); `file` must outlive the reader's use of it.
    ArchiveOutcome OpenOn(CFile& file, const CString& path);
    void Close();
    bool IsOpen() const { return m_bOpen; }

    const CString& GetPath() const { return m_strPath; }
    /// The archive's length in bytes.
    ULONGLONG GetArchiveSize() const { return m_length; }
    const ArchiveHeader& GetHeader() const { return m_header; }
    /// Which ZORV wrote the archive, when its closing block says so.
    const WriterVersion& GetWriter() const { return m_writer; }
    /// What Open found damaged and read from its copy instead, or a catalogue copy that cannot be
    /// used (each a sentence naming the archive); empty when all was well.
    const std::vector<CString>& GetRepairs() const { return m_repairs; }
    const std::vector<MemberEntry>& GetMembers() const { return m_members; }
    /// Identity of the archive as opened.
    const FileId& GetFileId() const { return m_id; }

    UINT GetExtentCount() const { return m_header.extentCount; }
    /// The index entry of `extent`: from the blocks in memory, or read again and checked against
    /// what was read when opened. False when that fails: GetErrorText() says why.
    bool GetExtent(UINT extent, ExtentEntry& entry);
    /// The extent of `member` that holds byte `offset` (less than the member's size).
    bool FindExtent(UINT member, ULONGLONG offset, UINT& extent);

    /// Copies bytes of member `member` from `offset` on: `count` of them, fewer only at the
    /// member's end; `got` says how many. False when the archive could not be read or is
    /// damaged there: no byte is claimed, and GetErrorText() says where.
    bool ReadAt(UINT member, ULONGLONG offset, void* buffer, UINT count, UINT& got);

    /// The stored bytes of extent `extent` (chunk A, then chunk B), read from the archive.
    bool ReadStored(UINT extent, std::vector<BYTE>& stored);
    /// Decompresses and checks the stored bytes of `extent` and rebuilds the member bytes it
    /// covers into `out` (resized to the extent's length), checked against the extent's CRC-32
    /// when the archive has it. False with `why` (the damage, not the place: see DamageText).
    /// Thread-safe.
    static bool DecodeExtent(const MemberEntry& member, const ExtentEntry& extent,
                             const BYTE* stored, std::vector<BYTE>& out, std::vector<BYTE>& scratch,
                             CString& why);
    /// "member "NAME", sectors A to B (bytes C to D)", or bytes alone for raw members.
    CString DescribeExtent(const ExtentEntry& extent) const;
    /// The error text for damage `why` at `extent`.
    CString DamageText(const ExtentEntry& extent, const CString& why) const;

    /// Why Open or the last read failed, naming the archive (and member and range).
    const CString& GetErrorText() const { return m_strError; }
    ArchiveOutcome GetErrorOutcome() const { return m_errorOutcome; }

    /// Index entries a block holds, and blocks kept in memory (before Open; tests make them
    /// small so that blocks are read again).
    void SetIndexBlocks(UINT extentsPerBlock, UINT blocksKept);

private:
    struct IndexBlock
    {
        std::uint32_t crc = 0;           ///< of its bytes, as read when opened
        ULONGLONG firstMemberOffset = 0; ///< its first extent's offset in its member
    };
    struct KeptBlock
    {
        UINT block = 0;
        ULONGLONG lastUse = 0;
        std::vector<ExtentEntry> entries;
    };
    struct IndexScan;

    ArchiveOutcome Fail(ArchiveOutcome outcome, const CString& text);
    ArchiveOutcome Damaged(const CString& why);
    bool ReadBytes(ULONGLONG position, BYTE* out, std::size_t count);
    void Repaired(const CString& what);
    bool FindClosingBlock(ClosingBlock& block);
    bool UseClosingBlock(const ClosingBlock& block);
    ArchiveOutcome ReadDirectory();
    ArchiveOutcome ReadIndex();
    bool ScanIndex(ULONGLONG offset, IndexScan& scan);
    bool IndexMatches(IndexScan& scan) const;
    bool CheckMembers(CString& why) const;
    const ExtentEntry* Block(UINT block);
    ArchiveOutcome ReadCatalogue();

    std::unique_ptr<CFile> m_ownFile;
    CFile* m_file; ///< m_ownFile, or the caller's

    CString m_strPath;
    FileId m_id;
    bool m_bOpen = false;
    ULONGLONG m_length = 0;
    ArchiveHeader m_header;
    WriterVersion m_writer;
    std::vector<CString> m_repairs;
    std::vector<MemberEntry> m_members;
    CString m_strError;
    ArchiveOutcome m_errorOutcome = ArchiveOutcome::Succeeded;

    // The catalogue copy, when the closing block is good.
    bool m_hasCopy = false;
    ULONGLONG m_directoryCopy = 0, m_indexCopy = 0;

    // The index: where the good copy of it lies, a summary of each block, a few blocks parsed.
    UINT m_blockExtents;
    UINT m_blocksKept;
    ULONGLONG m_indexAt = 0;
    std::vector<IndexBlock> m_blocks;
    std::vector<KeptBlock> m_kept;
    ULONGLONG m_uses = 0;
    std::vector<BYTE> m_blockBytes;

    std::unique_ptr<CSharedReader> m_shared; ///< ReadAt's, made on its first call
};
