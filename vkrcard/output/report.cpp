// Building and printing the run's JSON document, and keeping the lines
// that become its messages.
#include "vkrcard/output/report.h"

#include <chrono>
#include <iterator>

#include <utf8.h>

#include "console/console.h"
#include "generated/version.h"
#include "session/interrupt.h"
#include "vkrcard/output/progress.h"
#include "vkrcard/commands/status.h"

#define REPLACEMENT_CHARACTER 0xFFFDu
#define LEAD_SURROGATE_FIRST  0xD800u   // the first half of a UTF-16 surrogate pair
#define LEAD_SURROGATE_LAST   0xDBFFu

const char* report_result_name(int32_t status)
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

// wchar_t holds UTF-16 on Windows and UTF-32 on POSIX.  Each character is
// converted on its own, a surrogate pair on Windows being one, so that one
// that utfcpp refuses (a lone surrogate, or a value beyond U+10FFFF) becomes
// U+FFFD and the rest of the text is kept.
std::string utf8_of(const wchar_t* pText)
{
    std::string out;
    const wchar_t* pEnd = pText + wcslen(pText);
    for (const wchar_t* p = pText; p != pEnd;) {
        size_t units = 1;
        if constexpr (sizeof(wchar_t) == 2) {
            const uint32_t unit = (uint16_t)*p;
            if (unit >= LEAD_SURROGATE_FIRST && unit <= LEAD_SURROGATE_LAST && p + 1 != pEnd)
                units = 2;
        }
        std::string character;
        try {
            if constexpr (sizeof(wchar_t) == 2)
                utf8::utf16to8(p, p + units, std::back_inserter(character));
            else
                utf8::utf32to8(p, p + units, std::back_inserter(character));
        } catch (const utf8::exception&) {
            // A lead surrogate without its trail: the unit after it is a
            // character of its own.
            character.clear();
            utf8::append(REPLACEMENT_CHARACTER, std::back_inserter(character));
            units = 1;
        }
        out += character;
        p += units;
    }
    return out;
}

void report_begin(Report* pReport, int32_t json, const wchar_t* pCommand)
{
    pReport->json = json;
    pReport->started = clock_seconds();
    pReport->duration = -1;
    pReport->doc = nlohmann::json::object();
    pReport->doc["tool"] = "vkrcard";
    pReport->doc["version"] = VKR_VERSION;
    pReport->doc["command"] = pCommand ? nlohmann::json(utf8_of(pCommand)) : nlohmann::json(nullptr);
    pReport->messages = nlohmann::json::array();
    pReport->pending.clear();
}

void report_keep(Report* pReport, const wchar_t* pText)
{
    for (const wchar_t* p = pText; *p; p++) {
        if (*p == L'\n') {
            pReport->messages.push_back(utf8_of(pReport->pending.c_str()));
            pReport->pending.clear();
        } else if (*p != L'\r') {
            pReport->pending += *p;
        }
    }
}

void report_set_stop_words(Report* pReport, const wchar_t* pHolds)
{
    std::string line = "*** Stopped at once by a second interruption request: ";
    for (const wchar_t* p = pHolds; *p; p++)
        line += (char)(*p < 0x80 ? *p : L'?');
    std::string bytes;
    if (pReport->json) {
        nlohmann::json doc = pReport->doc;
        nlohmann::json messages = pReport->messages;
        messages.push_back(line);
        doc["result"] = report_result_name(VKRCARD_EXIT_INTERRUPTED);
        doc["exit_status"] = VKRCARD_EXIT_INTERRUPTED;
        doc["stopped_at_once"] = true;
        doc["messages"] = messages;
        bytes = doc.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
        // The progress line goes first, with the "^C" the terminal echoed
        // over it, so that the line starts on a clear line.
        if (stdout_is_terminal())
#ifdef _WIN32
            bytes = "\r" + std::string(PROGRESS_TEXT_CHARS - 1, ' ') + "\r";
#else
            bytes = "\r\x1b[K";
#endif
        bytes += line + "\n";
    }
#ifdef _WIN32
    std::string ended;
    for (char c : bytes) {
        if (c == '\n')
            ended += '\r';
        ended += c;
    }
    bytes = ended;
#endif
    interrupt_set_second_words(bytes.data(), bytes.size(), VKRCARD_EXIT_INTERRUPTED);
}

double report_duration(Report* pReport)
{
    if (pReport->duration < 0)
        pReport->duration = clock_seconds() - pReport->started;
    return pReport->duration;
}

int32_t report_finish(Report* pReport, int32_t status)
{
    // The run's last lines come now: a second request no longer cuts it.
    interrupt_set_second_words(nullptr, 0, VKRCARD_EXIT_INTERRUPTED);
    if (!pReport->json)
        return status;
    nlohmann::json& doc = pReport->doc;
    doc["result"] = report_result_name(status);
    doc["exit_status"] = status;
    doc["times"]["elapsed_s"] = report_duration(pReport);
    if (!pReport->pending.empty())
        report_keep(pReport, L"\n");
    doc["messages"] = pReport->messages;
    // ASCII only, every other character escaped, so that the document
    // reads the same whatever the console's encoding.
    std::string text = doc.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
    std::wstring wide(text.begin(), text.end());
    console_print(L"%ls\n", wide.c_str());
    fflush(stdout);
    return status;
}
