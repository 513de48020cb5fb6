// Captures what code under test prints on standard output, as wide text.
// The code prints with wprintf on stdout; while a capture is active, stdout
// is swapped for a wide memory stream, so the test binary's own stdout never
// becomes wide-oriented and GoogleTest's narrow output keeps working.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

class OutputCapture {
public:
    OutputCapture() {
        fflush(stdout);
        saved_ = stdout;
        mem_ = open_wmemstream(&buf_, &len_);
        stdout = mem_;
    }
    ~OutputCapture() { finish(); free(buf_); }

    // Ends the capture and returns everything printed since it began.
    std::wstring text() {
        finish();
        return std::wstring(buf_ ? buf_ : L"", len_);
    }

private:
    void finish() {
        if (mem_) {
            fflush(mem_);
            stdout = saved_;
            fclose(mem_);
            mem_ = nullptr;
        }
    }
    FILE* saved_ = nullptr;
    FILE* mem_ = nullptr;
    wchar_t* buf_ = nullptr;
    size_t len_ = 0;
};
