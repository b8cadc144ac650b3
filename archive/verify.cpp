/*
 * Checks an archive by reading its members through, or describes it from its directory alone. Both
 * start from an opened CArchiveReader; verifying hands it to ReadMembers, while describing adds up
 * the extent entries without decoding member data. The functions that take a path open a reader of
 * their own and clear their outputs first, so a failed open leaves no earlier results behind.
 */
#include "archive/verify.h"

#include "archive/member_stream.h"
#include "archive/operation_common.h"
#include "platform/core/hash.h"

ArchiveResult Verify(CFileSystem& fs, const CString& archive, const ArchiveProgress& progress,
                     std::vector<MemberEntry>& members, std::vector<ArchiveDamage>* damage)
{
    if (damage)
        damage->clear();
    members.clear();
    CArchiveReader reader(fs);
    ArchiveResult result;
    if (!OpenArchive(reader, archive, result))
        return result;
    // Filled before the reading starts, so the caller has the list even when the result is a
    // failure.
    members = reader.GetMembers();
    std::vector<ArchiveDamage> found;
    result = ReadMembers(reader, progress, {}, {}, &found);
    // Set after ReadMembers, whose result replaces the whole of the earlier one.
    result.notes = reader.GetRepairs();
    if (damage)
        *damage = std::move(found);
    return result;
}

ArchiveResult Verify(CArchiveReader& reader, const ArchiveProgress& progress)
{
    // Here the caller has opened the reader, and no damage list or repair notes are collected.
    return ReadMembers(reader, progress, {}, {});
}

ArchiveResult Describe(CFileSystem& fs, const CString& archive, ArchiveDescription& description)
{
    description = ArchiveDescription{};
    CArchiveReader reader(fs);
    ArchiveResult result;
    if (!OpenArchive(reader, archive, result))
        return result;
    description.major = reader.GetHeader().major;
    description.minor = reader.GetHeader().minor;
    description.writer = reader.GetWriter();
    description.repairs = reader.GetRepairs();
    description.archiveBytes = reader.GetArchiveSize();
    for (const MemberEntry& member : reader.GetMembers())
    {
        MemberDescription d;
        d.entry = member;
        description.memberBytes += member.size;
        d.extents = member.extentCount;
        // Extents are numbered across the archive: firstExtent 5 with extentCount 3 covers 5, 6
        // and 7.
        for (UINT k = member.firstExtent; k < member.firstExtent + member.extentCount; ++k)
        {
            ExtentEntry e;
            // On failure the description keeps the members finished so far, so it is complete only
            // when the result succeeds.
            if (!reader.GetExtent(k, e))
                return Result(reader.GetErrorOutcome(), reader.GetErrorText());
            // An extent's two chunks can have different codecs, so each is counted under its own.
            for (const ChunkEntry* chunk : {&e.a, &e.b})
            {
                const auto codec = static_cast<std::size_t>(chunk->codec);
                d.bytesByCodec[codec] += chunk->size;
                d.storedByCodec[codec] += chunk->stored;
                d.storedBytes += chunk->stored;
            }
        }
        description.members.push_back(d);
    }
    return {};
}

CString CatalogueLine(const MemberEntry& member)
{
    CString line;
    // The name comes last, so spaces in it cannot shift the other columns. The digest lengths are
    // in bytes: 16 for MD5, 20 for SHA-1.
    line.Format("%llu  %s  %s  %s  %s", static_cast<unsigned long long>(member.size),
                HexCrc32(member.digests.crc32).c_str(),
                LowerHex(member.digests.md5.data(), 16).c_str(),
                LowerHex(member.digests.sha1.data(), 20).c_str(), member.name.c_str());
    return line;
}
