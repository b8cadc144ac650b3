/*
 * Runs the given work on a new std::thread.
 */
#include "jobs/hash_thread.h"

std::thread StartHashThread(std::function<void()> work)
{
    return std::thread(std::move(work));
}
