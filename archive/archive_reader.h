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
// Open reads the header, the directory and the index, checks each against the file's length and
// the fixed bounds before allocating, and checks that the extents cover every member exactly. A
// read checks each chunk's CRC-32 and decodes sector records through the pair's own decoder; a
// damaged chunk fails the read with the member and the sector or byte range, and no bytes are
// claimed. Not thread-safe; DecodeExtent may run on any thread, and a CSharedReader
// (archive/shared_reader.h) reads members from several threads, as ReadAt does through one.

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
    ULONGLONG GetArchiveSize() const { return m_header.fileLength; }
    const ArchiveHeader& GetHeader() const { return m_header; }
    const std::vector<MemberEntry>& GetMembers() const { return m_members; }
    const std::vector<ExtentEntry>& GetExtents() const { return m_extents; }
    /// Identity of the archive as opened.
    const FileId& GetFileId() const { return m_id; }

    /// Copies bytes of member `member` from `offset` on: `count` of them, fewer only at the
    /// member's end; `got` says how many. False when the archive could not be read or is
    /// damaged there: no byte is claimed, and GetErrorText() says where. Through a CSharedReader
    /// of its own, with a few decoded extents kept.
    bool ReadAt(UINT member, ULONGLONG offset, void* buffer, UINT count, UINT& got);

    /// The stored bytes of extent `extent` (chunk A, then chunk B), read from the archive.
    bool ReadStored(UINT extent, std::vector<BYTE>& stored);
    /// Decompresses and checks the stored bytes of `extent` and rebuilds the member bytes it
    /// covers into `out` (resized to the extent's length). False with `why` (the damage, not the
    /// place: see DescribeExtent). Thread-safe.
    static bool DecodeExtent(const MemberEntry& member, const ExtentEntry& extent,
                             const BYTE* stored, std::vector<BYTE>& out, std::vector<BYTE>& scratch,
                             CString& why);
    /// "member "NAME", sectors A to B (bytes C to D)", or bytes alone for raw members.
    CString DescribeExtent(UINT extent) const;
    /// The error text for damage `why` at extent `extent`.
    CString DamageText(UINT extent, const CString& why) const;

    /// Why Open or the last read failed, naming the archive (and member and range).
    const CString& GetErrorText() const { return m_strError; }
    ArchiveOutcome GetErrorOutcome() const { return m_errorOutcome; }

private:
    ArchiveOutcome Fail(ArchiveOutcome outcome, const CString& text);
    ArchiveOutcome Damaged(const CString& why);
    bool ReadBytes(ULONGLONG position, BYTE* out, std::size_t count);
    bool CheckExtents(CString& why) const;
    ArchiveOutcome ReadCatalogue();

    std::unique_ptr<CFile> m_ownFile;
    CFile* m_file; ///< m_ownFile, or the caller's

    CString m_strPath;
    FileId m_id;
    bool m_bOpen = false;
    ArchiveHeader m_header;
    std::vector<MemberEntry> m_members;
    std::vector<ExtentEntry> m_extents;
    CString m_strError;
    ArchiveOutcome m_errorOutcome = ArchiveOutcome::Succeeded;

    std::unique_ptr<CSharedReader> m_shared; ///< ReadAt's, made on its first call
};
