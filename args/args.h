// The argument library: a tool declares its options and positional parameters
// in plain tables, sampleParseCommandLine fills in the typed values, and
// sampleFreeArgs gives back everything the library allocated.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include "console/console.h"

enum SampleArgType : int32_t {
    ARGTYPE_FLOAT   = 0,
    ARGTYPE_DOUBLE  = 1,
    ARGTYPE_INT     = 2,
    ARGTYPE_UINT    = 3,
    ARGTYPE_HEX     = 4,
    ARGTYPE_INT64   = 5,
    ARGTYPE_UINT64  = 6,
    ARGTYPE_HEX64   = 7,
    ARGTYPE_STRING  = 8,
    ARGTYPE_BOOLEAN = 9,
    ARGTYPE_PATH    = 10,
};
#define ARGTYPE_COUNT 11

// One value; the type code kept beside it says which member is live.
union SampleValue {
    float    floatValue;
    double   doubleValue;
    int32_t  intValue;
    uint32_t uintValue;
    int64_t  int64Value;
    uint64_t uint64Value;
    int32_t  boolValue;
    wchar_t* pText;        // string and path types; nullptr is none
};

struct SampleOption {
    const wchar_t* pName;      // without its prefix character; caller-owned
    SampleArgType  type;
    const wchar_t* pMeaning;   // one line for the help; caller-owned
    SampleValue    defaultValue;  // caller-owned, texts included
    int32_t        bSpecified; // 1 once the command line gave a value
    SampleValue    value;      // current value; texts are library-owned copies
    // Optional, caller-set: 1 when the value word must be wholly a number
    // (uint and uint64 options; see set_whole_value), so that any other word
    // is a command-line error; 0 reads the word as set_value does.
    int32_t        bWholeNumber;
    // Optional, caller-set, for a boolean option: what +name turns on, as a
    // short noun phrase ("the dry run"), for the line that refuses -name
    // under ARGS_RULE_NO_OFF_WORD; nullptr for none.
    const wchar_t* pOnText;
    // Filled by the parser: 1 once the command line named the option, for
    // every type (a boolean's bSpecified stays 0), so that a caller can tell
    // an option given from one left at its default.
    int32_t        bGiven;
};

// Reading rules a tool may ask for in SampleArgs.rules; with none set, the
// words read as they always have.
// Option names, the built-in ones included, in any letter case (ASCII
// letters only, so the reading never depends on the locale).
#define ARGS_RULE_ANY_CASE        0x01u
// "/name:value" reads as "/name value"; the word is split at its first
// colon, so a value such as C:\dir\f.bin keeps its own.
#define ARGS_RULE_COLON_VALUE     0x02u
// "-name" of a boolean option that is off by default is an error: it would
// change nothing, and is most likely +name mistyped.  The line names what
// the option turns on (its pOnText).
#define ARGS_RULE_NO_OFF_WORD     0x04u
// "Unknown option" ends with the tail that tells where the help is.
#define ARGS_RULE_UNKNOWN_HINT    0x08u
// More parameter words than the nParam described is an error, as too few
// are; without it the further words are kept as text parameters.
#define ARGS_RULE_NO_EXTRA_PARAMS 0x10u
// Options stand anywhere among the parameters: a word without a prefix is
// taken as the next parameter and the options go on after it.  "--" or a
// lone prefix ends the options, so that every later word is a parameter
// (a file whose name begins with "-" or "/").  An unknown option that looks
// like a path (a second "/", or the name of an existing file) is refused
// with the line that shows the way to name it as a file.
#define ARGS_RULE_OPTIONS_ANYWHERE 0x20u
// The help words (/h, /?, /help) print nothing: the parser notes them in
// bHelpAsked, reads the rest of the words and returns 0 without judging the
// number of parameters, so that the tool can show the help of what they name.
#define ARGS_RULE_HELP_TO_CALLER  0x40u

// Whether two names are the same, in any letter case (ASCII letters only)
// when anyCase is not 0.  The lookups of a tool that reads its words under
// ARGS_RULE_ANY_CASE use it too, so that they read as the parser does.
int32_t args_same_name(const wchar_t* pA, const wchar_t* pB, int32_t anyCase);

struct SampleArgs {
    // Filled by the caller.
    int32_t              nOption;
    const SampleArgType* pParamType;     // nParam entries
    const wchar_t* const* pParamName;    // nParam entries, as the help shows them
    const wchar_t* const* pParamMeaning; // nParam entries
    int32_t              nParam;
    int32_t              nParamRequired;
    SampleOption*        pOption;        // nOption entries
    // Optional, caller-owned: the name the parser and the help show (none:
    // "program"; each tool gives its own), and lines the help prints after the option table, each
    // without its line end, ended by a none entry (none: no such lines).
    const wchar_t*       pToolName;
    const wchar_t* const* pHelpClosing;
    // Optional: the ARGS_RULE_* bits the parser reads the words by (none: 0).
    uint32_t             rules;
    // Filled by the parser; owned by the library until sampleFreeArgs.
    int32_t              nParamSupplied;
    SampleValue*         pParamValue;    // nParamSupplied slots, or nullptr
    int32_t              bHelpAsked;     // a help word was read (ARGS_RULE_HELP_TO_CALLER)
    wchar_t*             pProgramName;
    wchar_t*             pSdkPath;
    wchar_t*             pBitPath;
};

// Public entry points.
int32_t sampleParseCommandLine(int32_t argc, wchar_t** argv, SampleArgs* pArgs);  // 0 or -1
void    sampleFreeArgs(SampleArgs* pArgs);

// Library internals, declared here so that the tests can reach them.
int32_t        init_option(SampleOption* pOption);  // 0, or -1 when a text copy failed
SampleOption*  find_option(int32_t nOption, SampleOption* pOption, const wchar_t* pName);
// find_option with the names compared by args_same_name.
SampleOption*  find_option_named(int32_t nOption, SampleOption* pOption, const wchar_t* pName, int32_t anyCase);
int32_t        set_value(const wchar_t* pText, SampleValue* pValue, SampleArgType type);  // 0 or -1
// The strict reading of a uint or uint64 word: decimal digits, or "0x" or
// "0X" and hexadecimal digits, nothing before, between or after them, and a
// value within the type's range.  0, or -1 with the slot unchanged for any
// other word and for every other type.
int32_t        set_whole_value(const wchar_t* pText, SampleValue* pValue, SampleArgType type);
const wchar_t* format_value(const SampleValue* pValue, SampleArgType type);  // static buffer
const wchar_t* type_name(SampleArgType type);  // "uint", "boolean", ...
void           trim_leading_space(wchar_t* pText);
void           clean_path(wchar_t* pText);
void           show_usage(const SampleArgs* pArgs);
// The help's heading of the option table and one row of it, as show_usage
// prints them, for a tool that shows a part of its table.
void           show_option_heading(void);
void           show_option_row(const SampleOption* pOption);
// 1 when pWord is the name of an existing file or directory.
int32_t        word_names_file(const wchar_t* pWord);

// Message buffer of show_message in wide characters, terminator included.
#define MESSAGE_BUFFER_SIZE 1024

// Turns the formatted text of a message (pText, from the format pFormat)
// into its shown form in pShown (MESSAGE_BUFFER_SIZE characters): control
// characters from the words in their visible form (console/visible.h), the
// whole cut to 1023 characters, and the format's line end kept at the end
// of a cut text.
void shown_message(wchar_t* pShown, const wchar_t* pText, const wchar_t* pFormat);

// The library's message printer: formats into the message buffer, cutting a
// longer text at 1023 characters, and prints its shown form as plain text,
// so a "%" inside an argument prints as itself.
// The format is checked against the arguments where show_message is called.
template <typename... A>
void show_message(ConsoleFormat<A...> format, A... args)
{
    wchar_t buffer[MESSAGE_BUFFER_SIZE];
    console_format(buffer, MESSAGE_BUFFER_SIZE, format, args...);
    wchar_t shown[MESSAGE_BUFFER_SIZE];
    shown_message(shown, buffer, format.pText);
    console_print(L"%ls", shown);
    fflush(stdout);
}
