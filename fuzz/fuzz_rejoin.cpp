// Rejoin an arbitrary pair: the job must end, succeed exactly when the pair is well formed
// (as an independent reading of the format decides), build the sectors the records describe,
// and leave nothing but the pair behind when it fails.
//
// Input: 2 bytes giving where the mode file ends and the data file begins, a knob byte (bit 0:
// a file already sits under the image's name), then the two files' bytes.

#include "fuzz_support.h"
#include "image_recipe.h"

#include <algorithm>
#include <cstring>

namespace
{
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t count)
{
    return count == 0 || std::memcmp(a, b, count) == 0;
}

const std::string IMAGE = "pair.bin";
const std::string MODE = IMAGE + ".mode";
const std::string DATA = IMAGE + ".data";

/// What one record of the mode file says, read straight from the format.
struct Record
{
    int type = 0;
    std::size_t dataOffset = 0; ///< where its payload starts in the data file
    std::size_t length = 0;     ///< payload bytes stored
    bool tail = false;
};

/// Reads the mode file record by record; false when it is not well formed with this data file.
bool ParsePair(const CMemoryFileSystem::Bytes& mode, std::size_t dataSize,
               std::vector<Record>& records)
{
    std::size_t pos = 0;
    std::size_t dataUsed = 0;
    const auto take = [&](std::size_t count)
    {
        if (mode.size() - pos < count)
            return false;
        pos += count;
        return true;
    };
    const auto readLength = [&](std::size_t& length)
    {
        if (!take(2))
            return false;
        length = mode[pos - 2] | (mode[pos - 1] << 8);
        return true;
    };
    while (pos < mode.size())
    {
        const std::uint8_t modeByte = mode[pos++];
        Record record;
        record.type = modeByte & MODE_CLASS_MASK;
        record.dataOffset = dataUsed;
        const int flags = modeByte >> FLAG_SHIFT;
        if (modeByte == MODE_BYTE_TAIL)
        {
            if (!readLength(record.length) || record.length == 0 || record.length >= SECTOR_SIZE ||
                pos != mode.size())
                return false;
            record.tail = true;
        }
        else
        {
            if (record.type >= SECTOR_MODE1 && record.type <= SECTOR_RAW)
            {
                const std::size_t classLength = SECTOR_CLASSES[record.type].payloadLength;
                record.length = classLength;
                if ((flags & FLAG_LENGTH) &&
                    (!readLength(record.length) || record.length > classLength))
                    return false;
            }
            const bool subheader =
                record.type == SECTOR_MODE2_FORM1 || record.type == SECTOR_MODE2_FORM2;
            const bool edc = record.type == SECTOR_MODE1 || subheader;
            const bool ecc = record.type == SECTOR_MODE1 || record.type == SECTOR_MODE2_FORM1;
            if ((subheader && !take(SUBHEADER_SIZE)) ||
                (edc && (flags & FLAG_EDC) && !take(EDC_SIZE)) ||
                (ecc && (flags & FLAG_ECC) && !take(ECC_SIZE)))
                return false;
        }
        dataUsed += record.length;
        records.push_back(record);
    }
    return dataUsed == dataSize;
}

/// The rebuilt sectors must carry what their records say: sync, address and mode byte for
/// sectors with a header, the payload at its class's place with zeros after a cut one.
void CheckSectors(const CMemoryFileSystem::Bytes& image, const CMemoryFileSystem::Bytes& data,
                  const std::vector<Record>& records)
{
    std::size_t expected = 0;
    for (const Record& record : records)
        expected += record.tail ? record.length : SECTOR_SIZE;
    FUZZ_CHECK(image.size() == expected, "image of %zu bytes, records say %zu", image.size(),
               expected);
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const Record& record = records[i];
        const std::uint8_t* s = image.data() + i * SECTOR_SIZE;
        if (record.tail)
        {
            FUZZ_CHECK(SameBytes(s, data.data() + record.dataOffset, record.length),
                       "partial sector %zu differs from its data", i);
            continue;
        }
        if (record.type == SECTOR_ZERO)
        {
            FUZZ_CHECK(std::all_of(s, s + SECTOR_SIZE, [](std::uint8_t b) { return b == 0; }),
                       "zero record %zu gave a sector that is not zero", i);
            continue;
        }
        if (record.type >= SECTOR_MODE1 && record.type <= SECTOR_MODE2_FORM2)
        {
            BYTE header[SUBHEADER_OFFSET];
            WriteAddress(header, FIRST_FRAME + static_cast<DWORD>(i));
            FUZZ_CHECK(std::memcmp(s, SYNC_PATTERN.data(), SYNC_SIZE) == 0, "sector %zu sync", i);
            FUZZ_CHECK(std::memcmp(s + HEADER_OFFSET, header + HEADER_OFFSET, 3) == 0,
                       "sector %zu address", i);
            FUZZ_CHECK(s[MODE_BYTE_OFFSET] == (record.type == SECTOR_MODE1 ? 1 : 2),
                       "sector %zu mode byte %u", i, s[MODE_BYTE_OFFSET]);
        }
        if (record.type >= SECTOR_MODE1 && record.type <= SECTOR_RAW)
        {
            const SectorClassInfo layout = SECTOR_CLASSES[record.type];
            const std::uint8_t* payload = s + layout.payloadOffset;
            FUZZ_CHECK(SameBytes(payload, data.data() + record.dataOffset, record.length),
                       "sector %zu payload differs from its data", i);
            FUZZ_CHECK(std::all_of(payload + record.length, payload + layout.payloadLength,
                                   [](std::uint8_t b) { return b == 0; }),
                       "sector %zu: bytes after a cut payload are not zero", i);
        }
    }
}

/// A rebuilt image is an image like any other: splitting and rejoining it gives it back.
void CheckResplit(const CMemoryFileSystem::Bytes& image)
{
    CMemoryFileSystem fs;
    fs.Put("again.bin", image);
    {
        CSplitJob split(fs);
        FUZZ_CHECK(split.BeginSplit("again.bin") == JobSetup::Ok, "re-split setup");
        RunJob(split);
        FUZZ_CHECK(split.GetOutcome() == JobOutcome::Succeeded, "re-split: %s",
                   split.GetOutcomeText().c_str());
    }
    fs.Remove("again.bin");
    CSplitJob rejoin(fs);
    FUZZ_CHECK(rejoin.BeginRejoin("again.bin.mode") == JobSetup::Ok, "re-rejoin setup");
    RunJob(rejoin);
    FUZZ_CHECK(rejoin.GetOutcome() == JobOutcome::Succeeded, "re-rejoin: %s",
               rejoin.GetOutcomeText().c_str());
    CMemoryFileSystem::Bytes again;
    fs.Get("again.bin", again);
    FUZZ_CHECK(again == image, "re-split and rejoin changed the image");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CInputReader in(data, size);
    const std::uint16_t split = in.Word();
    const std::uint8_t knobs = in.Byte();
    const std::size_t head = std::min<std::size_t>(size, 3);
    const std::uint8_t* body = data + head;
    const std::size_t bodySize = size - head;
    const std::size_t modeSize = split % (bodySize + 1);
    const CMemoryFileSystem::Bytes mode(body, body + modeSize);
    const CMemoryFileSystem::Bytes pairData(body + modeSize, body + bodySize);
    const CMemoryFileSystem::Bytes previous = {'o', 'l', 'd'};

    CMemoryFileSystem fs;
    fs.Put(MODE, mode);
    fs.Put(DATA, pairData);
    if (knobs & 1)
        fs.Put(IMAGE, previous);

    std::vector<Record> records;
    const bool wellFormed = ParsePair(mode, pairData.size(), records);
    {
        CSplitJob rejoin(fs);
        rejoin.SetReplace(true); // the old image, when there is one, may go only on success
        FUZZ_CHECK(rejoin.BeginRejoin(MODE.c_str()) == JobSetup::Ok, "%s",
                   rejoin.GetSetupError().c_str());
        RunJob(rejoin);
        const bool succeeded = rejoin.GetOutcome() == JobOutcome::Succeeded;
        FUZZ_CHECK(succeeded == wellFormed, "outcome %d (%s) for a pair that is %swell formed",
                   static_cast<int>(rejoin.GetOutcome()), rejoin.GetOutcomeText().c_str(),
                   wellFormed ? "" : "not ");
        FUZZ_CHECK(succeeded || !rejoin.GetOutcomeText().IsEmpty(), "a failure without a text");
    }

    CMemoryFileSystem::Bytes modeAfter, dataAfter, image;
    fs.Get(MODE, modeAfter);
    fs.Get(DATA, dataAfter);
    FUZZ_CHECK(modeAfter == mode && dataAfter == pairData, "the rejoin changed its inputs");
    const bool imageThere = wellFormed || (knobs & 1);
    FUZZ_CHECK(imageThere ? HasNames(fs, {MODE, DATA, IMAGE}) : HasNames(fs, {MODE, DATA}),
               "left behind: %s", NameList(fs).c_str());
    fs.Get(IMAGE, image);
    if (!wellFormed)
    {
        FUZZ_CHECK(!(knobs & 1) || image == previous, "a failed rejoin replaced the old image");
        return 0;
    }
    CheckSectors(image, pairData, records);
    CheckResplit(image);
    return 0;
}
