/*
 * Turns an image's SHA-1 into sha1sum text and back, and ties the hashing of an image to a split
 * or rejoin job. Reading goes from the path through a size-limited read to a line parser, which
 * yields a lower-case digest or a reason. For a job, Attach sends the image bytes to the hashes
 * and registers Check to run before the commit. Check ends the hashes, stores the digests and
 * compares them with what Expect set; the text of a new checksum file is made from those stored
 * digests, so it must be asked for after Check.
 */
#include "split/image_checksum.h"

#include "jobs/hash_thread.h"
#include "split/pair_names.h"
#include "split/split_job.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

namespace
{
constexpr std::size_t SHA1_HEX_DIGITS = 40;
/// More than any checksum file of a folder of images needs; a larger file is not one.
constexpr ULONGLONG MAX_CHECKSUM_FILE = 1 << 20;

// Empty text passes, so the caller has to fix the length first. The cast matters because isxdigit
// is undefined for a negative char.
bool IsHex(std::string_view text)
{
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Digests are compared as text, so "AB12" from a file has to become "ab12" before it can match.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

/// sha1sum's escaping of a name: backslash, LF and CR as \\, \n and \r.
std::string Escape(std::string_view name)
{
    std::string escaped;
    for (char c : name)
    {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

// Reverses Escape. On false, `plain` holds only the part decoded so far and must not be used.
bool Unescape(std::string_view name, std::string& plain)
{
    plain.clear();
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        if (name[i] != '\\')
        {
            plain += name[i];
            continue;
        }
        // Steps onto the character after the backslash, which the loop's own increment then
        // passes. A backslash at the very end has nothing to escape and makes the name invalid.
        if (++i == name.size())
            return false;
        if (name[i] == '\\')
            plain += '\\';
        else if (name[i] == 'n')
            plain += '\n';
        else if (name[i] == 'r')
            plain += '\r';
        else
            return false;
    }
    return true;
}

struct Entry
{
    std::string sha1;
    std::string name;
};

/// One line "<sha1>  <name>" (or " *<name>", binary mode, which means the same here).
bool ParseLine(std::string_view line, Entry& entry)
{
    // A leading backslash belongs to the line, not the digest: it says that the name is escaped.
    // It has to go before the fixed positions below are used.
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped)
        line.remove_prefix(1);
    // The shortest valid line is 43 characters: 40 digits, two separators and a name of one.
    // Testing the size first keeps the two index reads in range.
    if (line.size() < SHA1_HEX_DIGITS + 3 || line[SHA1_HEX_DIGITS] != ' ' ||
        (line[SHA1_HEX_DIGITS + 1] != ' ' && line[SHA1_HEX_DIGITS + 1] != '*'))
        return false;
    const std::string_view digits = line.substr(0, SHA1_HEX_DIGITS);
    const std::string_view name = line.substr(SHA1_HEX_DIGITS + 2);
    if (!IsHex(digits))
        return false;
    entry.sha1 = Lower(digits);
    // Without the leading backslash the name is taken literally, so a backslash in it stays a
    // backslash.
    if (!escaped)
    {
        entry.name = name;
        return true;
    }
    return Unescape(name, entry.name);
}
} // namespace

CString ChecksumPathForImage(const CString& imagePath)
{
    return imagePath + ".sha1";
}

CString FormatChecksumFile(const CString& sha1, const CString& imagePath)
{
    const std::string name = BaseName(imagePath).str();
    const std::string escaped = Escape(name);
    // Each escape adds exactly one character, so a different length means that something was
    // escaped: a\b grows from 3 to 4, and the line gets the mark that ParseLine looks for.
    const char* lead = escaped.size() != name.size() ? "\\" : "";
    return CString(lead) + sha1 + "  " + CString(escaped) + "\n";
}

bool ParseChecksumFile(std::string_view text, const CString& imagePath, CString& sha1,
                       CString& reason)
{
    // All lines are parsed before any name is compared, so one bad line rejects the whole text
    // even when a good line for the image precedes it.
    std::vector<Entry> entries;
    int lineNumber = 0;
    while (!text.empty())
    {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline gives npos: substr has then taken the rest, and the whole
        // text is dropped here, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        // Accepts CRLF text; the CR would otherwise end up in the name and spoil the match.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Blank lines are skipped but already counted, so the number in the reason is the line's
        // real place in the file.
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        Entry entry;
        if (!ParseLine(line, entry))
        {
            reason.Format("line %d is not \"<40 hex digits of SHA-1>  <file name>\"", lineNumber);
            return false;
        }
        entries.push_back(std::move(entry));
    }
    if (entries.empty())
    {
        reason = "it holds no SHA-1";
        return false;
    }
    const std::string name = BaseName(imagePath).str();
    // The first matching line wins if the name occurs twice.
    for (const Entry& entry : entries)
    {
        // sha1sum writes the name it was given: "./game.bin" and "dir/game.bin" are game.bin.
        if (BaseName(entry.name).str() == name)
        {
            sha1 = entry.sha1;
            return true;
        }
    }
    // With two or more entries and no match there is no telling which one is meant, so the
    // fallback needs exactly one.
    if (entries.size() == 1)
    {
        sha1 = entries[0].sha1;
        return true;
    }
    reason = CString("it has no line for \"") + CString(name) + "\"";
    return false;
}

ChecksumFileState ReadChecksumFile(CFileSystem& fileSystem, const CString& imagePath, CString& sha1,
                                   CString& reason)
{
    const CString path = ChecksumPathForImage(imagePath);
    FileStatus status;
    if (!fileSystem.Stat(path, status))
    {
        reason = CString("Couldn't read the checksum file ") + Quoted(path) + ": " +
                 fileSystem.GetErrorText();
        return ChecksumFileState::Unreadable;
    }
    if (status.kind == FileKind::Missing && status.link)
    {
        // A link whose file is gone says a checksum file was meant to be there: never skip it.
        reason = CString("The checksum file ") + Quoted(path) +
                 " cannot be used: it is a symbolic link to a file that does not exist.";
        return ChecksumFileState::Unreadable;
    }
    // Has to follow the test for a dangling link, which is Missing too. `sha1` and `reason` stay
    // as the caller passed them.
    if (status.kind == FileKind::Missing)
        return ChecksumFileState::Absent;
    const std::unique_ptr<CFile> file = fileSystem.NewFile();
    ULONGLONG length = 0;
    if (!file->Open(path, CFile::modeRead) || !file->GetLength64(length))
    {
        reason = CString("Couldn't read the checksum file ") + Quoted(path) + ": " +
                 file->GetErrorText();
        return ChecksumFileState::Unreadable;
    }
    // Tested before the buffer is allocated, and it also keeps the cast to UINT below lossless. A
    // file of exactly 1048576 bytes is still accepted.
    if (length > MAX_CHECKSUM_FILE)
    {
        reason = CString("The checksum file ") + Quoted(path) +
                 " is too large to be one; it cannot be used.";
        return ChecksumFileState::Malformed;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    const UINT got = file->Read(text.data(), static_cast<UINT>(length));
    // A short read without an error counts as a failure too, since the parser would otherwise see
    // the zero bytes left in the buffer.
    if (file->HasFailed() || got != length)
    {
        reason = CString("Couldn't read the checksum file ") + Quoted(path) + ": " +
                 (file->HasFailed() ? file->GetErrorText()
                                    : CString("it changed length while it was read"));
        return ChecksumFileState::Unreadable;
    }
    CString why;
    if (!ParseChecksumFile(text, imagePath, sha1, why))
    {
        reason = CString("The checksum file ") + Quoted(path) + " cannot be used: " + why + ".";
        return ChecksumFileState::Malformed;
    }
    return ChecksumFileState::Read;
}

void CImageChecksum::Expect(const CString& sha1, const CString& source)
{
    // An empty `sha1` means that nothing is expected, and Check then accepts whatever digest comes
    // out.
    m_strExpected = Lower(sha1.str());
    m_strSource = source;
}

ChecksumFileState CImageChecksum::ExpectChecksumFile(CFileSystem& fileSystem,
                                                     const CString& imagePath, CString& reason)
{
    CString sha1;
    const ChecksumFileState state = ReadChecksumFile(fileSystem, imagePath, sha1, reason);
    // Whatever an earlier file said is forgotten: only this image's file counts.
    if (state == ChecksumFileState::Read)
        Expect(sha1, CString("the checksum file ") + Quoted(ChecksumPathForImage(imagePath)));
    else
        Expect(CString(), CString());
    return state;
}

CImageChecksum::CImageChecksum(HashSet set) : m_hashes(set) {}

// Defined here, where CHashThread is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
CImageChecksum::~CImageChecksum() = default;

void CImageChecksum::Attach(CSplitJob& job)
{
    // The thread of an earlier job feeds m_hashes, so it has to go before they are reset.
    m_thread.reset();
    m_hashes.Reset();
    m_digests = ImageDigests{};
    if (m_bBackground)
    {
        try
        {
            m_thread = std::make_unique<CHashThread>(m_hashes);
        }
        catch (const std::system_error&)
        {
            // No thread to be had: hash in the job's own steps instead.
        }
    }
    // Both observers end in m_hashes, so Check can finish them the same way. The lambdas hold
    // `this`, and the first also needs m_thread, which Check deletes: no image bytes may arrive
    // after that.
    if (m_thread)
        job.SetImageObserver([this](const BYTE* bytes, std::size_t count)
                             { m_thread->Update(bytes, count); });
    else
        job.SetImageObserver([this](const BYTE* bytes, std::size_t count)
                             { m_hashes.Update(bytes, count); });
    job.SetBeforeCommit([this](CString& reason) { return Check(reason); });
}

// The lambda keeps its own copy of the path because it runs long after this call has returned.
void CImageChecksum::WriteChecksumFile(CSplitJob& job, const CString& imagePath)
{
    // Asked for the contents only after the check before the commit has ended the hashes.
    job.AddExtraOutput(ChecksumPathForImage(imagePath),
                       [this, imagePath] { return FormatChecksumFile(m_digests.sha1, imagePath); });
}

bool CImageChecksum::Check(CString& reason)
{
    if (!m_hashes.IsReady())
    {
        reason = CString("The image's checksum could not be computed: ") + m_hashes.GetErrorText();
        return false;
    }
    // Bytes may still be waiting in the thread, so it is drained before Finish; otherwise the
    // digest would lack the end of the image.
    if (m_thread)
    {
        m_thread->Drain();
        m_thread.reset();
    }
    // Stored before the comparison, so the digests can be read after a mismatch as well.
    m_digests = m_hashes.Finish();
    if (m_strExpected.IsEmpty() || m_digests.sha1 == m_strExpected)
        return true;
    reason = CString("The rebuilt image has SHA-1 ") + m_digests.sha1 + ", but " + m_strSource +
             " says " + m_strExpected + "; the pair is damaged or does not belong to it.";
    return false;
}
