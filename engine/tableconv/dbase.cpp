/*
 * Turns the bytes of a .dbf file into a Table of UTF-8 text. ReadDbaseTable checks the fixed
 * header, ReadFields turns the field descriptors into places within a record, and RecordFormatter
 * converts the slice of a record that belongs to a field, choosing the reading by field type. The
 * byte readers and the binary conversions check no bounds themselves, so the size checks have to
 * run before them. Memo contents are not read; such a field shows a marker instead. Input that
 * fails a check ends in a ConvertError.
 */
#include "dbase.h"

#include "converterror.h"
#include "textdecoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
const size_t headerSize = 32;
const size_t descriptorSize = 32;

// A column as a slice of the record. The offset counts from the deletion flag at byte 0, so the
// first field starts at 1. Hidden fields stay in the list because their lengths still count
// towards the offsets of the fields after them.
struct Field {
    std::string name;
    char type = 'C';
    size_t offset = 0;
    size_t length = 0;
    int decimals = 0;
    bool hidden = false;
};

// Little-endian whatever the host: the bytes 34 12 give 0x1234. The casts keep bytes from 0x80 up
// from being sign-extended into the other half. The caller must know that at + 1 lies inside s.
uint16_t U16(std::string_view s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                                 static_cast<unsigned char>(s[at + 1]) << 8);
}

uint32_t U32(std::string_view s, size_t at) {
    // The high half is widened first; as a promoted int, the shift could reach the sign bit.
    return U16(s, at) | static_cast<uint32_t>(U16(s, at + 2)) << 16;
}

uint64_t U64(std::string_view s, size_t at) {
    return U32(s, at) | static_cast<uint64_t>(U32(s, at + 4)) << 32;
}

std::string Format(const char *format, auto... values) {
    // snprintf cuts what does not fit and still terminates the text. The arguments must match the
    // format in type, hence the casts to long long in DateTimeText.
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// These versions switch on the binary readings of types B, I, Y and T in RecordFormatter, and the
// hidden flag bit in ReadFields.
bool IsVisualFoxPro(unsigned char version) {
    return version == 0x30 || version == 0x31 || version == 0x32;
}

bool IsKnownVersion(unsigned char version) {
    static const unsigned char known[] = {0x03, 0x30, 0x31, 0x32, 0x43, 0x63,
                                          0x83, 0x8B, 0xCB, 0xE5, 0xF5, 0xFB};
    return std::memchr(known, version, sizeof known) != nullptr;
}

// The code page of the header's language driver byte; Windows-1252 when the
// byte is unset or names a code page this system does not have.
const char *CodePageOf(unsigned char driver) {
    struct Driver {
        unsigned char id;
        const char *codePage;
    };
    static const Driver drivers[] = {
        {0x01, "CP437"},
        {0x02, "CP850"},
        {0x03, "CP1252"},
        {0x04, "MACINTOSH"},
        {0x08, "CP865"},
        {0x09, "CP437"},
        {0x0A, "CP850"},
        {0x0B, "CP437"},
        {0x0D, "CP437"},
        {0x0E, "CP850"},
        {0x0F, "CP437"},
        {0x10, "CP850"},
        {0x11, "CP437"},
        {0x12, "CP850"},
        {0x13, "CP932"},
        {0x14, "CP850"},
        {0x15, "CP437"},
        {0x16, "CP850"},
        {0x17, "CP865"},
        {0x18, "CP437"},
        {0x19, "CP437"},
        {0x1A, "CP850"},
        {0x1B, "CP437"},
        {0x1C, "CP863"},
        {0x1D, "CP850"},
        {0x1F, "CP852"},
        {0x22, "CP852"},
        {0x23, "CP852"},
        {0x24, "CP860"},
        {0x25, "CP850"},
        {0x26, "CP866"},
        {0x37, "CP850"},
        {0x40, "CP852"},
        {0x4D, "CP936"},
        {0x4E, "CP949"},
        {0x4F, "CP950"},
        {0x50, "CP874"},
        {0x57, "CP1252"},
        {0x58, "CP1252"},
        {0x59, "CP1252"},
        {0x64, "CP852"},
        {0x65, "CP866"},
        {0x66, "CP865"},
        {0x67, "CP861"},
        {0x6A, "CP737"},
        {0x6B, "CP857"},
        {0x6C, "CP863"},
        {0x78, "CP950"},
        {0x79, "CP949"},
        {0x7A, "CP936"},
        {0x7B, "CP932"},
        {0x7C, "CP874"},
        {0x7D, "CP1255"},
        {0x7E, "CP1256"},
        {0x86, "CP737"},
        {0x87, "CP852"},
        {0x88, "CP857"},
        {0x96, "MAC-CYRILLIC"},
        {0x97, "MAC-CENTRALEUROPE"},
        {0xC8, "CP1250"},
        {0xC9, "CP1251"},
        {0xCA, "CP1254"},
        {0xCB, "CP1253"},
        {0xCC, "CP1257"},
    };
    for (const Driver &d : drivers)
        if (d.id == driver)
            return d.codePage;
    return "CP1252";
}

// Strips the space and null padding of fixed-width fields. The result is a view of the same bytes,
// not a copy.
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    s = TrimRight(s);
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    return s;
}

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return !s.empty();
}

// "YYYYMMDD" as "YYYY-MM-DD"; blank when no date is set; anything else as it stands.
std::string DateText(std::string_view raw, const TextDecoder &decode) {
    const std::string_view value = Trim(raw);
    if (value.empty() || value == "00000000")
        return {};
    // The shape is tested, not the calendar: "20240305" gives 2024-03-05, and "20241399" would
    // give 2024-13-99.
    if (value.size() == 8 && AllDigits(value))
        return std::string(value.substr(0, 4)) + '-' + std::string(value.substr(4, 2)) + '-' +
               std::string(value.substr(6, 2));
    return decode.toUtf8(value);
}

std::string LogicalText(std::string_view raw) {
    // A zero-length slice is read as blank, since front() of an empty view is undefined.
    switch (raw.empty() ? ' ' : raw.front()) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
        return "True";
    case 'F':
    case 'f':
    case 'N':
    case 'n':
        return "False";
    default:
        return {}; // '?' or blank: not set
    }
}

// Memo, general and picture fields hold a block number in the memo file:
// ten digits in dBASE and FoxPro 2, four binary bytes in Visual FoxPro.
std::string MemoText(std::string_view raw) {
    // The width alone tells the two forms apart, so a four-byte field is read as binary whatever
    // the version. Block 0 means that no memo is attached.
    if (raw.size() == 4)
        return U32(raw, 0) != 0 ? "(memo)" : "";
    const std::string_view block = Trim(raw);
    if (block.empty() || (AllDigits(block) && block.find_first_not_of('0') == block.npos))
        return {};
    return "(memo)";
}

// Visual FoxPro datetime: Julian day number and milliseconds since midnight.
std::string DateTimeText(std::string_view raw) {
    // RecordFormatter::cell has made sure that raw holds eight bytes. A day of 0 or less counts as
    // not set.
    const int64_t day = static_cast<int32_t>(U32(raw, 0));
    const int64_t ms = static_cast<int32_t>(U32(raw, 4));
    if (day <= 0)
        return {};
    // Integer conversion to the Gregorian calendar, with years that begin in March so that the
    // leap day comes last. Day 2451545 gives a = 2483589, b = 67, c = 36465, d = 99, e = 306 and m
    // = 10, which is 2000-01-01; m of 10 or 11 is January or February of the next year.
    const int64_t a = day + 32044, b = (4 * a + 3) / 146097, c = a - 146097 * b / 4;
    const int64_t d = (4 * c + 3) / 1461, e = c - 1461 * d / 4, m = (5 * e + 2) / 153;
    const int64_t dayOfMonth = e - (153 * m + 2) / 5 + 1, month = m + 3 - 12 * (m / 10);
    const int64_t year = 100 * b + d - 4800 + m / 10;
    // Fractions of a second are dropped, not rounded: 45296789 ms is 45296 s, shown as 12:34:56.
    const int64_t seconds = ms / 1000;
    return Format("%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(dayOfMonth),
                  static_cast<long long>(seconds / 3600 % 24),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
}

// Visual FoxPro currency: a 64-bit integer of ten-thousandths.
std::string CurrencyText(std::string_view raw) {
    const int64_t value = static_cast<int64_t>(U64(raw, 0));
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose positive
    // counterpart does not fit in int64_t. The sign is printed apart because the whole part may be
    // 0: -5 gives "-0.0005".
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
    return Format("%s%llu.%04llu", value < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 10000),
                  static_cast<unsigned long long>(magnitude % 10000));
}

std::string DoubleText(std::string_view raw, int decimals) {
    double value;
    const uint64_t bits = U64(raw, 0);
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value))
        return {};
    // The count comes from a header byte and may be as high as 255. The cap of 15 keeps even the
    // largest double within the buffer of Format.
    return Format("%.*f", std::min(decimals, 15), value);
}

// Holds what is the same for all cells of one table: the text decoder and whether binary field
// types apply.
class RecordFormatter {
  public:
    RecordFormatter(const char *codePage, bool visualFoxPro)
        : decode(codePage), visualFoxPro(visualFoxPro) {}

    // The width tests before the binary conversions are what keeps their reads inside raw. When a
    // test fails, B is read as a memo number and I, Y and T as plain text. Types without a case,
    // numeric ones among them, are shown as the trimmed text stored in the file.
    std::string cell(const Field &field, std::string_view raw) const {
        switch (field.type) {
        case 'C':
            // Leading spaces are part of a character value, so just the padding at the end goes.
            return decode.toUtf8(TrimRight(raw));
        case 'D':
            return DateText(raw, decode);
        case 'L':
            return LogicalText(raw);
        case 'M':
        case 'G':
        case 'P':
            return MemoText(raw);
        case 'B':
            if (visualFoxPro && raw.size() == 8)
                return DoubleText(raw, field.decimals);
            return MemoText(raw);
        case 'I':
            if (visualFoxPro && raw.size() == 4)
                return std::to_string(static_cast<int32_t>(U32(raw, 0)));
            break;
        case 'Y':
            if (visualFoxPro && raw.size() == 8)
                return CurrencyText(raw);
            break;
        case 'T':
            if (visualFoxPro && raw.size() == 8)
                return DateTimeText(raw);
            break;
        }
        return decode.toUtf8(Trim(raw));
    }

    std::string name(std::string_view raw) const { return decode.toUtf8(raw); }

  private:
    TextDecoder decode;
    bool visualFoxPro;
};

// Character fields of Clipper and FoxPro may be longer than 255 bytes: the
// decimal count then holds the high byte of the length.
void ApplyLongCharacterFields(std::vector<Field> &fields, size_t recordLength) {
    // Starts at 1 for the deletion flag. If the plain lengths already add up to the record length,
    // the decimal counts of character fields are not length bytes and stay untouched.
    size_t total = 1;
    for (const Field &f : fields)
        total += f.length;
    if (total == recordLength)
        return;
    // A character field with length byte 44 and decimal byte 1 is 44 + 256 = 300 bytes wide; as
    // the sole field it needs a record length of 301.
    size_t widened = 1;
    for (const Field &f : fields)
        widened += f.type == 'C' ? f.length + 256 * static_cast<size_t>(f.decimals) : f.length;
    // Past this point the fields fill the record exactly, which ReadDbaseTable relies on when it
    // slices records.
    if (widened != recordLength)
        throw ConvertError("the record length of the dBASE header does not match its fields");
    for (Field &f : fields)
        if (f.type == 'C') {
            f.length += 256 * static_cast<size_t>(f.decimals);
            f.decimals = 0;
        }
}

// Expects headerLength to be no more than the file size, as ReadDbaseTable has checked; with that,
// the tests against headerLength also keep the reads inside the file.
std::vector<Field> ReadFields(std::string_view file, size_t headerLength, size_t recordLength,
                              bool visualFoxPro, const RecordFormatter &format) {
    std::vector<Field> fields;
    size_t at = headerSize;
    while (true) {
        if (at >= headerLength)
            throw ConvertError("the dBASE field list has no end mark");
        if (file[at] == '\r')
            break;
        if (at + descriptorSize > headerLength)
            throw ConvertError("the dBASE field list has no end mark");
        const std::string_view d = file.substr(at, descriptorSize);
        Field field;
        // The name takes up to 11 bytes and ends at the first null. Without a null, find gives
        // npos and substr keeps all 11.
        field.name = format.name(d.substr(0, d.substr(0, 11).find('\0')));
        // The cast matters: toupper is undefined for negative values other than EOF.
        field.type = static_cast<char>(std::toupper(static_cast<unsigned char>(d[11])));
        field.length = static_cast<unsigned char>(d[16]);
        field.decimals = static_cast<unsigned char>(d[17]);
        // Visual FoxPro marks system columns such as _NullFlags as hidden.
        field.hidden = field.type == '0' || (visualFoxPro && (d[18] & 0x01));
        fields.push_back(field);
        at += descriptorSize;
    }
    if (fields.empty())
        throw ConvertError("the dBASE table has no fields");
    // Has to run before the offsets are set, because it may change the lengths they are summed
    // from.
    ApplyLongCharacterFields(fields, recordLength);
    size_t offset = 1; // after the deletion flag
    for (Field &f : fields) {
        // Lengths 10 and 8 give offsets 1 and 11.
        f.offset = offset;
        offset += f.length;
    }
    return fields;
}
} // namespace

Table ReadDbaseTable(std::string_view file) {
    // Room for the header and at least the end mark of the field list. This also covers the fixed
    // header positions read below.
    if (file.size() < headerSize + 1)
        throw ConvertError("the file is too short for a dBASE table");
    const unsigned char version = static_cast<unsigned char>(file[0]);
    // Tested before the list of known versions so that these files get a message of their own.
    if ((version & 0x07) == 0x04)
        throw ConvertError("dBASE 7 tables are not supported");
    if (!IsKnownVersion(version))
        throw ConvertError(Format("not a dBASE table (version byte 0x%02X)", version));
    const size_t recordCount = U32(file, 4);
    const size_t headerLength = U16(file, 8);
    const size_t recordLength = U16(file, 10);
    // Keeps the record count test below sound: the subtraction cannot wrap and the divisor is not
    // zero.
    if (headerLength < headerSize + 1 || headerLength > file.size() || recordLength < 1)
        throw ConvertError("the dBASE header is damaged");

    const bool visualFoxPro = IsVisualFoxPro(version);
    const RecordFormatter format(CodePageOf(static_cast<unsigned char>(file[29])), visualFoxPro);
    const std::vector<Field> fields =
        ReadFields(file, headerLength, recordLength, visualFoxPro, format);
    // Dividing avoids a product that could overflow. With 1000 bytes, a header of 97 and records
    // of 50, at most 18 records fit; bytes left over at the end are accepted.
    if (recordCount > (file.size() - headerLength) / recordLength)
        throw ConvertError("the dBASE table is truncated");

    Table table;
    // Skips the same fields as the row loop below, so that names and cells stay in line.
    for (const Field &f : fields)
        if (!f.hidden)
            table.header.push_back(f.name);
    for (size_t i = 0; i < recordCount; ++i) {
        const std::string_view record = file.substr(headerLength + i * recordLength, recordLength);
        if (record[0] == '*')
            continue; // deleted
        std::vector<std::string> row;
        for (const Field &f : fields)
            if (!f.hidden)
                row.push_back(format.cell(f, record.substr(f.offset, f.length)));
        table.rows.push_back(std::move(row));
    }
    return table;
}
