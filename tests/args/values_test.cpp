// Tests of the argument library's data side: text to value per type, value to
// text, path clean-up, and option initialisation and lookup.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "args/args.h"
#include "common/capture.h"

namespace {

// ASCII view of a wide text for failure traces.
std::string narrow(const wchar_t* p)
{
    std::string s;
    for (; *p != L'\0'; p++) {
        // Characters outside printable ASCII become a question mark, so a no-break space followed
        // by "a" is traced as "?a".
        s += (*p >= 0x20 && *p < 0x7f) ? (char)*p : '?';
    }
    return s;
}

// Marks a slot that set_value must leave as it was.
constexpr int kUnchanged = 9;

// Builds the slot a conversion starts from. Numeric members hold 9, which the row tables show as
// "9" (or "9.000000") where a conversion must not write. Text members start as null, which
// member_text shows as "(none)".
SampleValue unchanged_slot(SampleArgType type)
{
    SampleValue v;
    // Clears all eight bytes first, so the part of the union outside a smaller member has a
    // defined value too.
    v.uint64Value = 0;
    switch (type) {
    case ARGTYPE_FLOAT: v.floatValue = kUnchanged; break;
    case ARGTYPE_DOUBLE: v.doubleValue = kUnchanged; break;
    case ARGTYPE_INT: case ARGTYPE_BOOLEAN: v.intValue = kUnchanged; break;
    case ARGTYPE_UINT: case ARGTYPE_HEX: v.uintValue = kUnchanged; break;
    case ARGTYPE_INT64: v.int64Value = kUnchanged; break;
    case ARGTYPE_UINT64: case ARGTYPE_HEX64: default: v.uint64Value = kUnchanged; break;
    // set_value frees the text a slot already holds, so a number used as a marker here would be
    // freed as if it were a pointer.
    case ARGTYPE_STRING: case ARGTYPE_PATH: v.pText = nullptr; break;
    }
    return v;
}

// The live member as plain decimal text, independent of format_value.
std::wstring member_text(const SampleValue& v, SampleArgType type)
{
    // Reads the member that belongs to the type and prints it without the library's own formatter,
    // so a fault in format_value can't hide one in set_value. Floating values come out with six
    // decimals, 1.5 as "1.500000". The default branch serves the two unsigned 64-bit types.
    switch (type) {
    case ARGTYPE_FLOAT: return std::to_wstring(v.floatValue);
    case ARGTYPE_DOUBLE: return std::to_wstring(v.doubleValue);
    case ARGTYPE_INT: case ARGTYPE_BOOLEAN: return std::to_wstring(v.intValue);
    case ARGTYPE_UINT: case ARGTYPE_HEX: return std::to_wstring(v.uintValue);
    case ARGTYPE_INT64: return std::to_wstring(v.int64Value);
    case ARGTYPE_STRING: case ARGTYPE_PATH: return v.pText ? v.pText : L"(none)";
    default: return std::to_wstring(v.uint64Value);
    }
}

struct SetValueRow {
    SampleArgType type;
    const wchar_t* text;
    // 0 when the word is taken, -1 when it is refused. For set_value, 0 doesn't prove that a
    // number was found: "abc" as int returns 0 and leaves the 9 in place.
    int32_t result;
    const wchar_t* member;  // member_text after the call
};

// The types treat bad input differently. Unsigned and hex types store their largest value for a
// word without a number or beyond the range, so 0x100000001 gives 4294967295 and not a truncated
// 1. Signed and floating types keep the old value when there is no number, and an int beyond its
// range wraps: 2147483648 becomes -2147483648. Boolean alone returns -1 here. Plain int reads
// decimal digits, so "0x10" stops at the x and gives 0. Hex has no prefix step of its own, so
// "0x0x1" gives 0 where uint gives 1.
const SetValueRow kSetValueRows[] = {
    {ARGTYPE_UINT, L"0x1f", 0, L"31"},
    {ARGTYPE_UINT, L"0X1F", 0, L"31"},
    {ARGTYPE_UINT, L"017", 0, L"17"},
    {ARGTYPE_UINT, L"-1", 0, L"4294967295"},
    {ARGTYPE_UINT, L"-4294967295", 0, L"1"},       // a minus sign wraps modulo 2^32
    {ARGTYPE_UINT, L"4294967295", 0, L"4294967295"},
    {ARGTYPE_UINT, L" +7x", 0, L"7"},              // white space, sign, trailing text
    // Beyond the range, or no number at all: the largest value, which no
    // card index or count can mean by accident.
    {ARGTYPE_UINT, L"4294967296", 0, L"4294967295"},
    {ARGTYPE_UINT, L"-4294967296", 0, L"4294967295"},
    {ARGTYPE_UINT, L"99999999999999999999", 0, L"4294967295"},
    {ARGTYPE_UINT, L"0x100000001", 0, L"4294967295"},
    {ARGTYPE_UINT, L"0x", 0, L"4294967295"},
    // After 0x the word reads as a hexadecimal conversion reads it, which
    // takes one more optional 0x and then digits only.
    {ARGTYPE_UINT, L"0x0x1", 0, L"1"},
    {ARGTYPE_UINT, L"0x0x0x1", 0, L"0"},
    {ARGTYPE_UINT, L"0x0x0xff", 0, L"0"},
    {ARGTYPE_UINT, L"", 0, L"4294967295"},
    {ARGTYPE_UINT, L"abc", 0, L"4294967295"},
    {ARGTYPE_UINT, L"-", 0, L"4294967295"},
    {ARGTYPE_UINT, L"--1", 0, L"4294967295"},
    {ARGTYPE_INT, L"0x10", 0, L"0"},
    {ARGTYPE_INT, L"-5", 0, L"-5"},
    {ARGTYPE_INT, L"12abc", 0, L"12"},
    {ARGTYPE_INT, L"abc", 0, L"9"},
    {ARGTYPE_INT, L"2147483648", 0, L"-2147483648"},
    {ARGTYPE_INT, L"-2147483649", 0, L"2147483647"},
    {ARGTYPE_HEX, L"ff", 0, L"255"},
    {ARGTYPE_HEX, L"FF", 0, L"255"},
    {ARGTYPE_HEX, L"0xff", 0, L"255"},
    {ARGTYPE_HEX, L"-1", 0, L"4294967295"},
    {ARGTYPE_HEX, L"100000000", 0, L"4294967295"},
    {ARGTYPE_HEX, L"zz", 0, L"4294967295"},
    {ARGTYPE_HEX, L"0x", 0, L"4294967295"},        // a prefix without digits is no number
    {ARGTYPE_HEX, L"0x0x1", 0, L"0"},
    {ARGTYPE_HEX, L"-0x", 0, L"4294967295"},
    {ARGTYPE_HEX, L"-0x1", 0, L"4294967295"},
    {ARGTYPE_UINT64, L"0xFFFFFFFFFFFFFFFF", 0, L"18446744073709551615"},
    {ARGTYPE_UINT64, L"4294967296", 0, L"4294967296"},
    {ARGTYPE_UINT64, L"-1", 0, L"18446744073709551615"},
    {ARGTYPE_UINT64, L"0x", 0, L"18446744073709551615"},
    {ARGTYPE_UINT64, L"0x0x0x1", 0, L"0"},
    {ARGTYPE_UINT64, L"18446744073709551616", 0, L"18446744073709551615"},
    {ARGTYPE_UINT64, L"-18446744073709551615", 0, L"1"},
    {ARGTYPE_INT64, L"-1", 0, L"-1"},
    {ARGTYPE_INT64, L"x", 0, L"9"},
    {ARGTYPE_HEX64, L"100000000", 0, L"4294967296"},
    {ARGTYPE_HEX64, L"10000000000000000", 0, L"18446744073709551615"},
    {ARGTYPE_HEX64, L"x", 0, L"18446744073709551615"},
    {ARGTYPE_HEX64, L"0X", 0, L"18446744073709551615"},
    {ARGTYPE_FLOAT, L"1.5", 0, L"1.500000"},
    {ARGTYPE_FLOAT, L"abc", 0, L"9.000000"},
    {ARGTYPE_DOUBLE, L"1e3", 0, L"1000.000000"},
    {ARGTYPE_DOUBLE, L"x", 0, L"9.000000"},
    {ARGTYPE_BOOLEAN, L"TRUE", 0, L"1"},
    {ARGTYPE_BOOLEAN, L"true", 0, L"1"},
    {ARGTYPE_BOOLEAN, L"tRuE", 0, L"1"},
    {ARGTYPE_BOOLEAN, L"FALSE", 0, L"0"},
    {ARGTYPE_BOOLEAN, L"false", 0, L"0"},
    {ARGTYPE_BOOLEAN, L"yes", -1, L"9"},
    {ARGTYPE_BOOLEAN, L"1", -1, L"9"},
    {ARGTYPE_BOOLEAN, L"", -1, L"9"},
    {ARGTYPE_BOOLEAN, L"TRUEX", -1, L"9"},
    {ARGTYPE_BOOLEAN, L"TRU", -1, L"9"},
    {ARGTYPE_STRING, L"", 0, L""},                 // empty text, not none
    {ARGTYPE_STRING, L" a/b ", 0, L" a/b "},
    {ARGTYPE_PATH, L"  C:/sdk/  ", 0, L"C:\\sdk"},
};

// Each row through the conversion, silently, into a slot marked unchanged.
template <size_t N>
void expect_conversions(const SetValueRow (&rows)[N],
                        int32_t (*convert)(const wchar_t*, SampleValue*, SampleArgType))
{
    // Shared by the lenient and the strict conversion, which have the same signature. The trace
    // names the word and the type, since a failure inside this loop would otherwise not tell which
    // row it came from.
    for (const SetValueRow& row : rows) {
        SCOPED_TRACE("'" + narrow(row.text) + "' as " + narrow(type_name(row.type)));
        SampleValue v = unchanged_slot(row.type);
        // Must exist before the conversion runs, so that anything it prints is caught and the
        // check for empty output below means something.
        OutputCapture out;
        EXPECT_EQ(row.result, convert(row.text, &v, row.type));
        EXPECT_EQ(std::wstring(row.member), member_text(v, row.type));
        EXPECT_EQ(L"", out.text());
        // A text conversion leaves an allocated copy in the slot, which the caller has to free.
        // For other types pText shares its bytes with a number and must not be freed.
        if (row.type == ARGTYPE_STRING || row.type == ARGTYPE_PATH) {
            free(v.pText);
        }
    }
}

TEST(SetValue, ConvertsEachTypeAsTheTableSays)
{
    expect_conversions(kSetValueRows, set_value);
}

// The strict reading takes a word only when all of it is the number: what
// set_value reads as a leading number is refused, and so is any type other
// than uint and uint64.  A refused word leaves the slot as it was.
const SetValueRow kWholeValueRows[] = {
    {ARGTYPE_UINT, L"2", 0, L"2"},
    {ARGTYPE_UINT, L"007", 0, L"7"},
    {ARGTYPE_UINT, L"0x1f", 0, L"31"},
    {ARGTYPE_UINT, L"0XFFFFFFFF", 0, L"4294967295"},
    {ARGTYPE_UINT, L"4294967295", 0, L"4294967295"},
    {ARGTYPE_UINT, L"0b1", -1, L"9"},
    {ARGTYPE_UINT, L"1,2", -1, L"9"},
    {ARGTYPE_UINT, L"3.5", -1, L"9"},
    {ARGTYPE_UINT, L"2abc", -1, L"9"},
    {ARGTYPE_UINT, L"", -1, L"9"},
    {ARGTYPE_UINT, L"0x", -1, L"9"},
    {ARGTYPE_UINT, L"0x0x1", -1, L"9"},
    {ARGTYPE_UINT, L" 1", -1, L"9"},
    {ARGTYPE_UINT, L"1 ", -1, L"9"},
    {ARGTYPE_UINT, L"+1", -1, L"9"},
    {ARGTYPE_UINT, L"-1", -1, L"9"},
    {ARGTYPE_UINT, L"4294967296", -1, L"9"},
    {ARGTYPE_UINT, L"0x100000000", -1, L"9"},
    {ARGTYPE_UINT64, L"0xFFFFFFFFFFFFFFFF", 0, L"18446744073709551615"},
    {ARGTYPE_UINT64, L"4294967296", 0, L"4294967296"},
    {ARGTYPE_UINT64, L"18446744073709551616", -1, L"9"},
    {ARGTYPE_UINT64, L"12abc", -1, L"9"},
    {ARGTYPE_INT, L"1", -1, L"9"},
    {ARGTYPE_HEX, L"ff", -1, L"9"},
};

// The same words can pass in one table and fail in the other: 4294967296 as uint is stored as the
// largest value by set_value but refused here with the slot still at 9. Signs and blanks around
// the number are refused as well, and so is a second 0x.
TEST(SetWholeValue, TakesOnlyAWholeNumberWithinTheType)
{
    expect_conversions(kWholeValueRows, set_whole_value);
}

TEST(SetValue, UnknownTypeReportsInternalErrorAndKeepsSlot)
{
    // One code below the range, the first one past it, and one far beyond.
    for (int32_t code : {-1, ARGTYPE_COUNT, 1000}) {
        SampleValue v;
        // A value the word "1" can't produce, so a write to the slot would show.
        v.uint64Value = 77;
        OutputCapture out;
        EXPECT_EQ(-1, set_value(L"1", &v, (SampleArgType)code));
        EXPECT_EQ(L"*** internal error in args:set_value()\n", out.text());
        EXPECT_EQ(77u, v.uint64Value);
    }
}

TEST(SetValue, TextSlotReplacesAndClearsItsCopy)
{
    SampleValue v;
    // The first call already looks at the old text in order to free it, so the slot has to start
    // as null and not uninitialised.
    v.pText = nullptr;
    ASSERT_EQ(0, set_value(L"first", &v, ARGTYPE_STRING));
    ASSERT_EQ(0, set_value(L"second", &v, ARGTYPE_STRING));  // frees "first"; LeakSanitizer checks
    EXPECT_STREQ(L"second", v.pText);
    // This call also releases "second", which is why the test ends without a free.
    ASSERT_EQ(0, set_value(nullptr, &v, ARGTYPE_PATH));     // no text: the slot becomes none
    EXPECT_EQ(nullptr, v.pText);
}

struct FormatRow {
    SampleArgType type;
    SampleValue value;
    const wchar_t* text;
};

SampleValue u64(uint64_t x) { SampleValue v; v.uint64Value = x; return v; }
// Serves the 32-bit types alike, because they share the same bytes: i32(-1) shown as uint is
// 4294967295, and i32(255) shown as hex is 0xFF. The upper half of the union is cleared first.
SampleValue i32(int32_t x) { SampleValue v; v.uint64Value = 0; v.intValue = x; return v; }
SampleValue f32(float x) { SampleValue v; v.uint64Value = 0; v.floatValue = x; return v; }
SampleValue f64(double x) { SampleValue v; v.doubleValue = x; return v; }
// Borrows the caller's text and casts its const away just to fit the member. Such a value is for
// reading; handing it to set_value would free memory that was never allocated.
SampleValue txt(const wchar_t* p) { SampleValue v; v.pText = const_cast<wchar_t*>(p); return v; }

// Covers the cases that plain printing would get wrong: any nonzero boolean is TRUE, hex gets a 0x
// prefix and capital digits, a null text shows as empty, and an unknown type gives empty text.
TEST(FormatValue, ShowsEachTypeAsTheHelpNeeds)
{
    const FormatRow rows[] = {
        {ARGTYPE_UINT, i32(0), L"0"},
        {ARGTYPE_UINT, i32(-1), L"4294967295"},
        {ARGTYPE_INT, i32(-5), L"-5"},
        {ARGTYPE_HEX, i32(255), L"0xFF"},
        {ARGTYPE_BOOLEAN, i32(0), L"FALSE"},
        {ARGTYPE_BOOLEAN, i32(5), L"TRUE"},
        {ARGTYPE_FLOAT, f32(0.0f), L"0.000000"},
        {ARGTYPE_FLOAT, f32(1.5f), L"1.500000"},
        {ARGTYPE_DOUBLE, f64(1e3), L"1000.000000"},
        {ARGTYPE_INT64, u64(UINT64_MAX), L"-1"},
        {ARGTYPE_UINT64, u64(UINT64_MAX), L"18446744073709551615"},
        {ARGTYPE_HEX64, u64(4294967296ull), L"0x100000000"},
        {ARGTYPE_STRING, txt(nullptr), L""},
        {ARGTYPE_PATH, txt(L"C:\\sdk"), L"C:\\sdk"},
        {(SampleArgType)ARGTYPE_COUNT, u64(1), L""},
    };
    for (const FormatRow& row : rows) {
        SCOPED_TRACE("'" + narrow(row.text) + "' as type " + std::to_string(row.type));
        // The left side is a std::wstring, so the comparison is by content and not by pointer.
        EXPECT_EQ(std::wstring(row.text), format_value(&row.value, row.type));
    }
}

TEST(FormatValue, CutsTextsLongerThanItsBuffer)
{
    // Of 300 characters 127 remain, which makes 128 elements together with the terminator.
    std::wstring longText(300, L'p');
    SampleValue v = txt(longText.c_str());
    EXPECT_EQ(std::wstring(127, L'p'), format_value(&v, ARGTYPE_STRING));

    // The text would have 301 digits, a point and six decimals, 308 characters in all.
    SampleValue huge = f64(1e300);  // its "%f" text has more than 300 characters
    std::wstring shown = format_value(&huge, ARGTYPE_DOUBLE);
    EXPECT_EQ(127u, shown.size());
    // Checks that the front of the number is kept and the end is lost, so a cut number still looks
    // like a whole one of 127 digits.
    EXPECT_EQ(L"1000000000", shown.substr(0, 10));
}

TEST(TypeName, NamesEveryTypeAndNothingElse)
{
    // Indexed by type code, so the order must follow the enumeration. The loop runs to
    // ARGTYPE_COUNT and not to the array's size: a new type needs its name here, or the loop reads
    // past the end.
    const wchar_t* names[] = {L"float", L"double", L"int", L"uint", L"hex", L"int64",
                              L"uint64", L"hex64", L"string", L"boolean", L"path"};
    for (int32_t t = 0; t < ARGTYPE_COUNT; t++) {
        EXPECT_STREQ(names[t], type_name((SampleArgType)t));
    }
    // The codes on either side of the range give an empty text and not null, so a caller can print
    // the result directly.
    EXPECT_STREQ(L"", type_name((SampleArgType)-1));
    EXPECT_STREQ(L"", type_name((SampleArgType)ARGTYPE_COUNT));
}

TEST(CleanPath, NormalisesDirectoryTexts)
{
    // The rows fix the order of the steps. Blanks go first, slashes become backslashes, and then
    // one trailing backslash is dropped unless it is the whole text: "  C:/sdk/  " becomes
    // "C:/sdk/", then "C:\sdk\", then "C:\sdk".
    const struct { const wchar_t* in; const wchar_t* out; } rows[] = {
        {L"  C:/sdk/  ", L"C:\\sdk"},
        {L"C:\\", L"C:"},
        {L"C:\\x\\\\", L"C:\\x\\"},   // only one trailing backslash goes
        {L"/", L"\\"},                // a lone backslash stays
        {L" / ", L"\\"},
        {L" \t\n\v\f\r ", L""},
        {L"", L""},
        {L"a\\ \t", L"a"},            // trailing blanks first, then the backslash
        {L"\u00a0a", L"\u00a0a"},     // no-break space is not white space
    };
    for (const auto& row : rows) {
        // clean_path works in place, so it needs a writable copy of the literal. For an empty
        // text, &text[0] is the terminator, which may be read and overwritten with another NUL.
        std::wstring text = row.in;
        clean_path(&text[0]);
        // The string object keeps its old size after the clean-up, 11 for the first row. Going
        // through c_str() stops at the new terminator and compares the 6 characters that remain.
        EXPECT_EQ(std::wstring(row.out), std::wstring(text.c_str())) << "from '" << narrow(row.in) << "'";
    }
}

// Blanks inside and after the text stay, so "  a b " keeps its last one. A text of blanks alone
// becomes empty.
TEST(TrimLeadingSpace, MovesTheTextToTheStart)
{
    const struct { const wchar_t* in; const wchar_t* out; } rows[] = {
        {L"  a b ", L"a b "},
        {L"\t\n\v\f\ra", L"a"},
        {L"   ", L""},
        {L"a", L"a"},
    };
    for (const auto& row : rows) {
        std::wstring text = row.in;
        trim_leading_space(&text[0]);
        EXPECT_EQ(std::wstring(row.out), std::wstring(text.c_str()));
    }
}

TEST(FindOption, MatchesWholeNamesCaseSensitively)
{
    // Zeroed, because the test sets names alone and the remaining fields should not be random.
    SampleOption table[3] = {};
    table[0].pName = L"index";
    table[1].pName = L"failsafe";
    table[2].pName = L"index";
    EXPECT_EQ(&table[0], find_option(3, table, L"index"));  // the first of equal names
    EXPECT_EQ(&table[1], find_option(3, table, L"failsafe"));
    EXPECT_EQ(nullptr, find_option(3, table, L"Index"));
    // A leading part of a name is no match, so options can't be abbreviated.
    EXPECT_EQ(nullptr, find_option(3, table, L"ind"));
    EXPECT_EQ(nullptr, find_option(3, table, L""));
    EXPECT_EQ(nullptr, find_option(0, table, L"index"));
    // A negative count is treated like an empty table, so nothing is read.
    EXPECT_EQ(nullptr, find_option(-1, table, L"index"));
}

TEST(InitOption, TakesTheDefaultAndCopiesTexts)
{
    SampleOption number = {};
    number.type = ARGTYPE_UINT64;
    // Wider than 32 bits, so a default copied through a 32-bit member would lose its top digit and
    // fail.
    number.defaultValue.uint64Value = 0x123456789ull;
    // Starts as set, to show that init_option clears it and a table can be initialised again after
    // use.
    number.bSpecified = 1;
    EXPECT_EQ(0, init_option(&number));
    EXPECT_EQ(0x123456789ull, number.value.uint64Value);
    EXPECT_EQ(0, number.bSpecified);

    // An array and not a literal, since pText points to writable characters.
    wchar_t dflt[] = L"C:/x/";
    SampleOption path = {};
    path.type = ARGTYPE_PATH;
    path.defaultValue.pText = dflt;
    EXPECT_EQ(0, init_option(&path));
    ASSERT_NE(nullptr, path.value.pText);
    EXPECT_NE(dflt, path.value.pText);           // a copy of its own
    // The default is copied as written. The same text given to set_value as a path would come out
    // as "C:\x".
    EXPECT_STREQ(L"C:/x/", path.value.pText);    // not cleaned
    // The copy belongs to the option's value, so it is released here; the default is a local array
    // and must not be freed.
    free(path.value.pText);

    // No default text is a valid state: the call succeeds and the value stays null, which differs
    // from an empty text.
    SampleOption none = {};
    none.type = ARGTYPE_STRING;
    EXPECT_EQ(0, init_option(&none));
    EXPECT_EQ(nullptr, none.value.pText);
}

}  // namespace
