#pragma once

#include <cstdint>
#include <vector>

namespace varno::transfer::test
{
/** Sets the process's environment variable `name` to `value`, or removes it when `value` is nullptr. */
void setVariable (const char* name, const char* value);

/** A loopback port that takes no more connections: its listener never accepts and its queue is
    full, so that a new connection waits for an answer that never comes. */
class FullListener
{
public:
    FullListener();
    ~FullListener();
    FullListener (const FullListener&) = delete;
    FullListener& operator= (const FullListener&) = delete;

    int port = 0;

private:
    std::intptr_t listener = -1;
    std::vector<std::intptr_t> fillers;
};
} // namespace varno::transfer::test
