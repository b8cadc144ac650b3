#pragma once

// Writing the archive's bytes (format: docs/FORMAT.md) from members read in order: each member
// is cut into extents, each extent compressed on one of two workers, and the chunks written in
// order; the directory and the index follow, then the header is written at the start. Raw-sector
// members go through the pair's encoder (records and payloads); their audio sectors go to FLAC
// as they are. The packer decides nothing about names or files: pack_inputs.h and pack.h do.

#include "archive/archive_reader.h"
#include "archive/chunk_codec.h"
#include "archive/cue_sheet.h"

#include <functional>
#include <vector>

/// One member to pack: its name, kind and size, and how to read its bytes in order.
struct PackMember
{
    CString name;
    MemberKind kind = MemberKind::Bytes;
    ULONGLONG size = 0;
    /// Reads the next `count` bytes, all of them; false with a reason naming the file.
    std::function<bool(BYTE* buffer, UINT count, CString& why)> read;
    /// Sectors: the cue sheet's tracks for this file, which say what is audio; none: guessed.
    const CueFile* cue = nullptr;
    /// Bytes: the range of 16-bit stereo samples in it (a WAVE file's), cut into extents of
    /// audio as a sectors member's audio is; the bytes before and after are cut as any.
    ULONGLONG audioFrom = 0;
    ULONGLONG audioSize = 0; ///< a multiple of 4
};

/// How extents are cut and compressed; the defaults are the measured choice.
struct PackTuning
{
    CodecLevels levels = DEFAULT_LEVELS;
    UINT engineSectors = 1024; ///< sectors of an extent through the encoder
    UINT audioSectors = 512;   ///< sectors of an extent of audio
    UINT rawBytes = 1u << 20;  ///< bytes of an extent of a byte member
    int workers = 2;
    std::size_t maxPending = 3; ///< extents queued or compressed but not yet written
    /// The copy of the directory and the index, and the closing block (ZORV's readers of format
    /// 1.0 refuse an archive with them as longer than it should be).
    bool catalogueCopy = true;
};

/// Writes an archive of `members` to `file` (open for writing, empty); fills `entries` with what
/// the directory holds (sizes and digests as read). Nothing is committed or removed here.
ArchiveResult WriteArchive(CFile& file, const CString& archivePath,
                           std::vector<PackMember>& members, const PackTuning& tuning,
                           const ArchiveProgress& progress, std::vector<MemberEntry>& entries);

/// Whether a sector without a sync pattern looks like 16-bit stereo audio rather than data: its
/// samples move little from one to the next.
bool LooksLikeAudio(const BYTE* sector);
/// The frame of sector 0 from the address of a synced sector at `index`; false when the address
/// is not valid BCD or lies before `index`.
bool FirstFrameFromSector(const BYTE* sector, ULONGLONG index, DWORD& firstFrame);
