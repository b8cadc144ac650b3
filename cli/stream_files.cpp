/*
 * Runs a split or a rejoin against real input files but keeps its output off the disk, to learn
 * the sizes of a pair or whether a pair rebuilds an existing image. Both entry points give a job
 * this file system, begin it, run it, and only then look at the file objects it asked for. The
 * results stay in those objects, which the file system lists in the order they were requested.
 */
#include "cli/cli.h"
#include "split/split_job.h"

#include <cstring>
#include <vector>

// File systems that let the engine run without writing: one counts what would be written, one
// compares what a rejoin writes with an existing image.

namespace
{
/// Reads from the disk as usual; a file created for writing goes nowhere, or is compared.
class CStreamFile final : public CFile
{
public:
    explicit CStreamFile(const CString* compareWith) : m_compareWith(compareWith) {}
    ~CStreamFile() override { Close(); }

    BOOL Open(const char* fileName, UINT openFlags) override
    {
        // NewFile cannot know whether its file will be read or written, so the role is settled
        // here and the other methods branch on it.
        m_bSink = (openFlags & modeCreate) != 0;
        if (!m_bSink)
            return CFile::Open(fileName, openFlags);
        m_written = 0;
        m_bMismatch = false;
        if (m_compareWith && !m_original.Open(*m_compareWith, modeRead))
            return FALSE;
        SetOpen(fileName);
        return TRUE;
    }
    UINT Read(void* buffer, UINT count) override
    {
        return m_bSink ? 0 : CFile::Read(buffer, count);
    }
    BOOL Write(const void* buffer, UINT count) override
    {
        if (!m_bSink)
            return CFile::Write(buffer, count);
        m_written += count;
        // After the first difference the comparing stops but the counting goes on. The write still
        // succeeds, so a difference does not fail the job; the caller has to look at m_bMismatch.
        if (m_compareWith && !m_bMismatch)
        {
            m_buffer.resize(count);
            if (m_original.Read(m_buffer.data(), count) != count ||
                std::memcmp(m_buffer.data(), buffer, count) != 0)
                m_bMismatch = true;
        }
        return TRUE;
    }
    void SeekToBegin() override
    {
        if (!m_bSink)
            CFile::SeekToBegin();
    }
    DWORD GetLength() const override { return static_cast<DWORD>(GetLength64()); }
    ULONGLONG GetLength64() const override { return m_bSink ? m_written : CFile::GetLength64(); }
    DWORD GetPosition() const override
    {
        return m_bSink ? static_cast<DWORD>(m_written) : CFile::GetPosition();
    }
    BOOL Flush() override { return m_bSink ? TRUE : CFile::Flush(); }
    BOOL Close() override
    {
        if (!m_bSink)
            return CFile::Close();
        // A second Close, such as the destructor's, must not compare again once the original is
        // closed. Writes alone miss a longer original: with 4704 bytes rebuilt and 7056 on disk
        // every block can match, and only the lengths differ.
        if (IsOpen())
        {
            // The image must also end where the rebuilt one does.
            if (m_compareWith && m_original.GetLength64() != m_written)
                m_bMismatch = true;
            m_original.Close();
            SetClosed();
        }
        return TRUE;
    }

    ULONGLONG m_written = 0;
    bool m_bMismatch = false;

private:
    const CString* m_compareWith;
    bool m_bSink = false;
    CFile m_original;
    std::vector<char> m_buffer;
};

class CStreamFileSystem final : public CFileSystem
{
public:
    explicit CStreamFileSystem(const CString* compareWith = nullptr) : m_compareWith(compareWith) {}
    std::unique_ptr<CFile> NewFile() override
    {
        auto file = std::make_unique<CStreamFile>(m_compareWith);
        // The caller owns the file, so this pointer is good only while that owner keeps it.
        m_files.push_back(file.get());
        return file;
    }
    bool Rename(const char*, const char*) override { return true; }
    bool Remove(const char*) override { return true; }
    bool Exists(const char*) override { return false; }

    std::vector<CStreamFile*> m_files; // in the job's order: image, data, mode

private:
    const CString* m_compareWith;
};

} // namespace

bool MeasurePair(const CString& imagePath, unsigned long long& dataBytes,
                 unsigned long long& modeBytes, CString& error)
{
    CStreamFileSystem fs;
    CSplitJob job(fs);
    if (job.BeginSplit(imagePath) != JobSetup::Ok)
    {
        error = job.GetSetupError();
        return false;
    }
    if (!RunJob(job, "", false, error))
        return false;
    // Both sizes are set on success alone. Index 0 is the image, which is read here and counts
    // nothing.
    dataBytes = fs.m_files[1]->m_written;
    modeBytes = fs.m_files[2]->m_written;
    return true;
}

bool VerifyPair(const CString& modePath, const CString& imagePath, CString& error)
{
    CStreamFileSystem fs(&imagePath);
    CSplitJob job(fs);
    if (job.BeginRejoin(modePath) != JobSetup::Ok)
    {
        error = job.GetSetupError();
        return false;
    }
    if (!RunJob(job, "", false, error))
        return false;
    if (fs.m_files[0]->m_bMismatch)
    {
        error = "the rebuilt image differs from the original";
        return false;
    }
    return true;
}
