#pragma once

#include <QCoro/QCoroTask>

#include <vector>

// Start all, then wait for all: the tasks were started when they were made (QCoro tasks run eagerly
// to their first wait); this awaits each in turn and collects the results in the given order.
template <typename T> QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks)
{
    std::vector<T> results;
    results.reserve(tasks.size());
    for (auto &task : tasks)
        results.push_back(co_await std::move(task));
    co_return results;
}

inline QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks)
{
    for (auto &task : tasks)
        co_await std::move(task);
}
