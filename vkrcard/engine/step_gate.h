// What the engine asks before each block of a compare and each step of a
// plan: false stops there, as an interruption.  The console's gate
// (progress.h) shows the progress and closes on an interruption request;
// a test's gate stops where the test says.
#pragma once

#include <stddef.h>

struct StepGate {
    bool (*pass)(void* pContext, size_t done);
    void* pContext;
};
