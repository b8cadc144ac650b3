/*
 * StartHashThread reads one plain global flag; CNoHashThreads objects must not nest, since the
 * inner one's destructor clears it for both.
 */
#include "no_hash_threads.h"

#include "jobs/hash_thread.h"

#include <system_error>

namespace
{
bool g_noThreads = false;
} // namespace

CNoHashThreads::CNoHashThreads()
{
    g_noThreads = true;
}

CNoHashThreads::~CNoHashThreads()
{
    g_noThreads = false;
}

std::thread StartHashThread(std::function<void()> work)
{
    if (g_noThreads)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
}
