#pragma once

// A seam for test programs that link support/no_hash_threads.cpp (the zorv_no_hash_threads
// object library): its StartHashThread replaces the library's own (jobs/hash_thread_start.cpp)
// and refuses every thread while a CNoHashThreads lives, as a system out of threads would.

/// While alive, starting a hashing thread throws std::system_error.
class CNoHashThreads
{
public:
    CNoHashThreads();
    ~CNoHashThreads();
    CNoHashThreads(const CNoHashThreads&) = delete;
    CNoHashThreads& operator=(const CNoHashThreads&) = delete;
};
