// Building and printing the run's JSON document.
#include "vkrcard/report.h"

#include <chrono>

#include "console/console.h"
#include "generated/version.h"
#include "vkrcard/status.h"

#define REPLACEMENT_CHARACTER 0xFFFDu

static const char* result_name(int32_t status)
{
    switch (status) {
    case VKRCARD_EXIT_OK: return "ok";
    case VKRCARD_EXIT_DIFFERS: return "differs";
    case VKRCARD_EXIT_USAGE: return "usage";
    case VKRCARD_EXIT_FAILED: return "failed";
    case VKRCARD_EXIT_REFUSED: return "refused";
    case VKRCARD_EXIT_INTERRUPTED: return "interrupted";
    default: return "unknown";
    }
}

double clock_seconds(void)
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static void append_utf8(std::string* pOut, uint32_t c)
{
    if (c < 0x80) {
        *pOut += (char)c;
    } else if (c < 0x800) {
        *pOut += (char)(0xC0 | (c >> 6));
        *pOut += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *pOut += (char)(0xE0 | (c >> 12));
        *pOut += (char)(0x80 | ((c >> 6) & 0x3F));
        *pOut += (char)(0x80 | (c & 0x3F));
    } else {
        *pOut += (char)(0xF0 | (c >> 18));
        *pOut += (char)(0x80 | ((c >> 12) & 0x3F));
        *pOut += (char)(0x80 | ((c >> 6) & 0x3F));
        *pOut += (char)(0x80 | (c & 0x3F));
    }
}

// wchar_t holds UTF-16 on Windows and UTF-32 on POSIX; both are handled
// here, a surrogate pair being one character.
std::string utf8_of(const wchar_t* pText)
{
    std::string out;
    for (const wchar_t* p = pText; *p; p++) {
        uint32_t c = (uint32_t)*p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + ((uint32_t)p[1] - 0xDC00);
            p++;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            c = REPLACEMENT_CHARACTER;
        }
        append_utf8(&out, c);
    }
    return out;
}

void report_begin(Report* pReport, int32_t json, const wchar_t* pCommand)
{
    pReport->json = json;
    pReport->started = clock_seconds();
    pReport->doc = nlohmann::json::object();
    pReport->doc["tool"] = "vkrcard";
    pReport->doc["version"] = VKR_VERSION;
    pReport->doc["command"] = pCommand ? nlohmann::json(utf8_of(pCommand)) : nlohmann::json(nullptr);
    if (json)
        console_capture_begin();
}

// The kept texts, one entry per line; a carriage return ends a progress
// text, which is not a line of its own.
static nlohmann::json kept_lines(const wchar_t* pText)
{
    nlohmann::json lines = nlohmann::json::array();
    std::wstring line;
    for (const wchar_t* p = pText; *p; p++) {
        if (*p == L'\n') {
            lines.push_back(utf8_of(line.c_str()));
            line.clear();
        } else if (*p != L'\r') {
            line += *p;
        }
    }
    if (!line.empty())
        lines.push_back(utf8_of(line.c_str()));
    return lines;
}

int32_t report_finish(Report* pReport, int32_t status)
{
    if (!pReport->json)
        return status;
    nlohmann::json& doc = pReport->doc;
    doc["result"] = result_name(status);
    doc["exit_status"] = status;
    doc["times"]["elapsed_s"] = clock_seconds() - pReport->started;
    doc["messages"] = kept_lines(console_capture_text());
    console_capture_end();
    // ASCII only, every other character escaped, so that the document
    // reads the same whatever the console's encoding.
    std::string text = doc.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
    std::wstring wide(text.begin(), text.end());
    console_print(L"%ls\n", wide.c_str());
    fflush(stdout);
    return status;
}
