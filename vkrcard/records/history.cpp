// The begin and end records of a write or erase, and their one warning.
#include "vkrcard/records/history.h"

#include <stdlib.h>
#include <time.h>
#include <wchar.h>

#ifdef _WIN32
#include <process.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>

#include <zlib.h>

#include "console/console.h"
#include "console/visible.h"
#include "generated/version.h"
#include "vkrcard/card/card_open.h"
#include "vkrcard/card/region.h"
#include "vkrcard/output/report.h"

#define HOST_NAME_BYTES 256

void history_init(HistoryRun* pHistory)
{
    pHistory->begun = false;
    pHistory->warned = false;
    pHistory->file = HistoryFile{};
    pHistory->fields = nlohmann::json::object();
}

// The time now, UTC, ISO 8601 with milliseconds: "2026-12-19T00:12:58.123Z".
static std::string utc_now(void)
{
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const time_t seconds = (time_t)(ms / 1000);
    struct tm utc;
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    wchar_t text[40];
    console_format(text, 40, L"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                   utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, (int)(ms % 1000));
    return utf8_of(text);
}

#ifdef _WIN32

static std::string env_text(const wchar_t* pName)
{
    const wchar_t* pValue = _wgetenv(pName);
    return pValue != nullptr ? utf8_of(pValue) : std::string();
}

static std::string host_name(void) { return env_text(L"COMPUTERNAME"); }
static std::string user_name(void) { return env_text(L"USERNAME"); }
static unsigned long process_id(void) { return (unsigned long)_getpid(); }

#else

static std::string host_name(void)
{
    char name[HOST_NAME_BYTES] = {0};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return std::string();
    return name;
}

static std::string user_name(void)
{
    const struct passwd* pUser = getpwuid(geteuid());
    if (pUser != nullptr && pUser->pw_name != nullptr)
        return pUser->pw_name;
    const char* pName = getenv("USER");
    return pName != nullptr ? pName : std::string();
}

static unsigned long process_id(void) { return (unsigned long)getpid(); }

#endif

static nlohmann::json image_json(const HistoryImage* pImage)
{
    if (pImage == nullptr)
        return nullptr;
    nlohmann::json file = {{"name", utf8_of(pImage->pName)},
                           {"bytes", pImage->length},
                           {"crc32", crc32(crc32(0L, Z_NULL, 0), pImage->pBytes, pImage->length)}};
    // The ID code is known when the packet walk recognised the image.
    const BitstreamFacts* pFacts = pImage->pFacts;
    // An integer, as every document of the tool gives it ("idcode").
    if (pFacts->sync.result == SYNC_FOUND && pFacts->identity.recognised && pFacts->identity.has_idcode)
        file["idcode"] = pFacts->identity.idcode;
    else
        file["idcode"] = nullptr;
    return file;
}

// Appends one record; the first failure of the run prints the warning.
static void append_record(HistoryRun* pHistory, const CommandRun* pRun, const nlohmann::json& record)
{
    Report* pReport = pRun->pReport;
    std::wstring error = pHistory->file.error;
    bool written = false;
    if (!pHistory->file.path.empty()) {
        // ASCII only, one line: every other character escaped.
        const std::string line = record.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
        written = history_append(&pHistory->file, line, &error) == 0;
    }
    nlohmann::json& entry = pReport->doc["history"];
    entry["file"] = pHistory->file.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(utf8_of(pHistory->file.path.c_str()));
    entry["written"] = written && (!entry.contains("written") || entry["written"] == true);
    if (written || pHistory->warned)
        return;
    pHistory->warned = true;
    if (pHistory->file.path.empty()) {
        report_print(pReport, L"*** Warning: the history was not written: %ls\n", error.c_str());
    } else {
        wchar_t* pShown = visible_copy(pHistory->file.path.c_str());
        report_print(pReport, L"*** Warning: the history was not written to %ls: %ls\n",
                     pShown != nullptr ? pShown : pHistory->file.path.c_str(), error.c_str());
        free(pShown);
    }
    entry["warning"] = utf8_of(error.c_str());
}

void history_begin(HistoryRun* pHistory, const CommandRun* pRun, const CardSession* pSession,
                   const FlashRegion* pRegion, const HistoryImage* pImage)
{
    history_locate(&pHistory->file, true);
    pHistory->begun = true;
    const std::string time = utc_now();
    wchar_t pid[24];
    console_format(pid, 24, L"/%lu", process_id());
    const std::string run = time + utf8_of(pid);
    nlohmann::json card = card_json(pSession);
    card["flash_number"] = card_flash_number_json(pRun->pOptions->flashNumber);
    nlohmann::json backup = nullptr;
    if (pRun->pOptions->pBackup != nullptr)
        backup = {{"name", utf8_of(pRun->pOptions->pBackup)}, {"crc32", pRun->pOptions->backupCrc}};
    pHistory->fields = {{"run", run},
                        {"host", host_name()},
                        {"user", user_name()},
                        {"tool", "vkrcard"},
                        {"version", VKR_VERSION},
                        {"command", pRun->pReport->doc["command"]},
                        {"card", card},
                        {"region", region_json(pRegion)},
                        {"file", image_json(pImage)},
                        {"backup", backup}};
    nlohmann::json record = {{"record", "begin"}, {"time", time}};
    record.update(pHistory->fields);
    append_record(pHistory, pRun, record);
}

void history_end(HistoryRun* pHistory, const CommandRun* pRun, int32_t status, const HistoryCounts* pCounts)
{
    if (!pHistory->begun)
        return;
    nlohmann::json record = {{"record", "end"}, {"time", utc_now()}};
    record.update(pHistory->fields);
    record["exit_status"] = status;
    record["result"] = report_result_name(status);
    record["blocks"] = {{"total", pCounts->total},
                        {"skipped", pCounts->skipped},
                        {"erased", pCounts->erased},
                        {"programmed", pCounts->programmed}};
    record["data_errors"] = pCounts->dataErrors;
    record["duration_s"] = report_duration(pRun->pReport);
    append_record(pHistory, pRun, record);
    pHistory->begun = false;
}
