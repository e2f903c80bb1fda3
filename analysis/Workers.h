#pragma once

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace arvane
{
/** Number of workers that `run_in_chunks` starts for `items` items on a machine with
    `hardware_threads` threads: one per non-empty chunk of ceil(items / min(threads, items))
    consecutive items, and 1 (the caller's thread alone) with fewer than 2 threads or items. */
int median_filter_worker_count (int lines, int hardware_threads);

/** Runs `work(first, last)` over `items` items split into consecutive chunks, one temporary
    worker per chunk, all joined before returning (also when starting one of them fails). The
    first exception a worker throws is rethrown on the caller's thread once all are joined.
    Every item is handled by exactly one call, so the arithmetic of an item does not depend
    on the number of workers. */
template <typename Work>
void run_in_chunks (int items, Work work)
{
    const int workers = median_filter_worker_count (items, static_cast<int> (std::thread::hardware_concurrency()));
    if (workers <= 1)
    {
        work (0, items);
        return;
    }

    const int chunk = (items + workers - 1) / workers;
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> failures (static_cast<size_t> (workers));
    threads.reserve (static_cast<size_t> (workers));

    auto join_all = [&]
    {
        for (auto& thread : threads)
            thread.join();
    };

    try
    {
        for (int first = 0, index = 0; first < items; first += chunk, ++index)
            threads.emplace_back ([&work, &failures, first, index, items, chunk]
            {
                try
                {
                    work (first, std::min (items, first + chunk));
                }
                catch (...)
                {
                    failures[static_cast<size_t> (index)] = std::current_exception();
                }
            });
    }
    catch (...)
    {
        join_all();
        throw;
    }

    join_all();
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception (failure);
}
} // namespace arvane
