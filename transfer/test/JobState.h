#pragma once

// What a job hands the transfer services in tests: its stop flag, progress and speed, and a way
// to see the error a service throws.

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

namespace varno::transfer::test
{
struct JobState
{
    std::atomic<bool> stop{ false };
    std::atomic<double> progress{ 0.0 };
    std::atomic<double> speed{ 0.0 };
};

/** The text of the std::runtime_error `operation` throws, or "(nothing thrown)". */
inline std::string thrownBy (const std::function<void()>& operation)
{
    try
    {
        operation();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "(nothing thrown)";
}
} // namespace varno::transfer::test
