#include "platform/core/file.h"

#include <random>

bool CFileSystem::CreateBeside(CFile& file, const CString& stem, unsigned permissions,
                               CString& tempPath)
{
    static std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        CString candidate;
        candidate.Format("%s.%08x.part", stem.c_str(), static_cast<unsigned>(random()));
        bool existed = false;
        if (file.CreateNew(candidate, permissions, existed))
        {
            tempPath = candidate;
            return true;
        }
        if (!existed)
            break;
    }
    SetError(file.GetErrorText());
    return false;
}
