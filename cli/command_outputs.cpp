/*
 * Keeps the jobs of one command from overwriting each other's results, first by name and then by
 * file identity. Plan compares the places every input would write, while nothing has run yet.
 * BeforeJob and AfterJob then bracket each job, with the same index into m_planned, and tell what
 * it wrote by comparing the disk before and after. New files go into m_written, which BeforeJob
 * searches, and into m_protected, which the caller passes on to the next job.
 */
#include "cli/command_outputs.h"

#include "split/pair_names.h"

#include <algorithm>
#include <string>

CCommandOutputs::CCommandOutputs(CFileSystem& fileSystem, std::vector<FileId> read)
    : m_fs(fileSystem), m_protected(std::move(read))
{
}

// Only ASCII letters are folded, so names differing in the case of other letters get separate
// keys. Where the file system treats those as one file, BeforeJob still finds it by identity.
CString CCommandOutputs::PlaceOf(const CString& path)
{
    CString folder, name;
    SplitPath(path, folder, name);
    std::string upper = name.str();
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    // "a.zorv", "./a.zorv" and "dir/../a.zorv" are one place when the folder is one folder.
    FileStatus status;
    CString place;
    // A known folder gives a key that starts with a digit, such as "2:57/A.ZORV"; the "?" of the
    // fallback keeps spelled-out folders from ever matching one.
    if (m_fs.Stat(folder.IsEmpty() ? CString(".") : folder, status) &&
        status.kind == FileKind::Directory)
        place.Format("%llu:%llu/", status.id.volume, status.id.index);
    else
        place = CString("?") + folder;
    return place + CString(upper);
}

bool CCommandOutputs::Plan(const std::vector<CString>& inputs, const OutputsOf& outputsOf,
                           std::vector<Clash>& clashes)
{
    m_planned.clear();
    clashes.clear();
    std::vector<std::pair<CString, std::size_t>> places; // each output's place, and its input
    for (const CString& input : inputs)
    {
        Planned planned{input, outputsOf(input), {}};
        bool clashed = false; // one clash an input is enough to say
        for (const CString& output : planned.outputs)
        {
            const CString place = PlaceOf(output);
            const auto earlier = std::find_if(places.begin(), places.end(),
                                              [&](const auto& p) { return p.first == place; });
            // This input joins m_planned only after the loop, so an index equal to
            // m_planned.size() means the input itself: naming one place twice is no clash.
            if (earlier == places.end())
                places.push_back({place, m_planned.size()});
            else if (earlier->second != m_planned.size() && !clashed)
            {
                clashes.push_back({input, output, m_planned[earlier->second].input});
                clashed = true;
            }
        }
        m_planned.push_back(std::move(planned));
    }
    return clashes.empty();
}

bool CCommandOutputs::BeforeJob(std::size_t k, CString& reason)
{
    Planned& planned = m_planned.at(k);
    planned.before.assign(planned.outputs.size(), FileStatus{});
    for (std::size_t i = 0; i < planned.outputs.size(); ++i)
    {
        FileStatus& status = planned.before[i];
        if (!m_fs.Stat(planned.outputs[i], status) || status.kind != FileKind::Regular)
            continue;
        for (const Written& written : m_written)
            if (written.id == status.id)
            {
                reason = Quoted(planned.outputs[i]) + " was written by this command, for " +
                         Quoted(written.input) + "; it is not replaced";
                return false;
            }
    }
    return true;
}

void CCommandOutputs::AfterJob(std::size_t k)
{
    const Planned& planned = m_planned.at(k);
    for (std::size_t i = 0; i < planned.outputs.size(); ++i)
    {
        FileStatus status;
        if (!m_fs.Stat(planned.outputs[i], status) || status.kind != FileKind::Regular)
            continue;
        // An output counts as written when its name leads to a regular file with another identity
        // than BeforeJob noted, so a skipped or failed job that left the old file adds nothing.
        const FileStatus before = i < planned.before.size() ? planned.before[i] : FileStatus{};
        if (before.kind == FileKind::Regular && before.id == status.id)
            continue; // the file that was there: this job did not write it
        m_written.push_back({status.id, planned.input});
        m_protected.push_back(status.id);
    }
}
