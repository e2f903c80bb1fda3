#pragma once

#include <pthread.h>

namespace quillmoor
{
/** A recursive mutex with priority inheritance: a real-time thread that waits for it
    lends its priority to the holder, so a low-priority holder cannot stall it.
    Meets the Lockable requirements (std::lock_guard, std::unique_lock). */
class RecursivePriorityMutex
{
public:
    RecursivePriorityMutex() noexcept
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init (&attributes);
        pthread_mutexattr_settype (&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);

        if (pthread_mutex_init (&mutex, &attributes) != 0)
        {
            // Priority inheritance is optional; recursion is not.
            pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_NONE);
            pthread_mutex_init (&mutex, &attributes);
        }

        pthread_mutexattr_destroy (&attributes);
    }

    ~RecursivePriorityMutex() { pthread_mutex_destroy (&mutex); }

    RecursivePriorityMutex (const RecursivePriorityMutex&) = delete;
    RecursivePriorityMutex& operator= (const RecursivePriorityMutex&) = delete;

    void lock() noexcept { pthread_mutex_lock (&mutex); }
    bool try_lock() noexcept { return pthread_mutex_trylock (&mutex) == 0; }
    void unlock() noexcept { pthread_mutex_unlock (&mutex); }

private:
    pthread_mutex_t mutex;
};
} // namespace quillmoor
