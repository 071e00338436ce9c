/*
 * Reads Lotus 1-2-3 worksheets into one Table for each sheet that has cells. ReadLotusSheets takes
 * the version from the first record and from then on sends the records to ReadClassicCell or to
 * ReadCell, which turn values into text and put them into a Workbook. Text goes through a single
 * LmbcsDecoder, whose default group is fixed before the first cell is read. Record order matters:
 * a formula's text result comes in a later record and replaces what the formula left in its cell.
 * Workbook::tables lays the collected cells out as rows once the end-of-file record is reached.
 */
#include "lotus.h"

#include "converterror.h"
#include "textdecoder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

namespace {
// Classic cells carry a 16-bit column number; this limit keeps a stray one from producing rows of
// up to 65536 cells.
const unsigned maxColumns = 256;

// The body is a view into the file's bytes and must not outlive them.
struct Record {
    unsigned type = 0;
    std::string_view body;
};

// Little-endian, without a bounds check. The cell readers call RequireLength before they use this
// or the wider readers built on it.
uint16_t U16(std::string_view s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                                 static_cast<unsigned char>(s[at + 1]) << 8);
}

uint32_t U32(std::string_view s, size_t at) {
    return U16(s, at) | static_cast<uint32_t>(U16(s, at + 2)) << 16;
}

uint64_t U64(std::string_view s, size_t at) {
    return U32(s, at) | static_cast<uint64_t>(U32(s, at + 4)) << 32;
}

double Double(std::string_view s, size_t at) {
    const uint64_t bits = U64(s, at);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string Format(const char *format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Counts in base 26 without a zero digit, hence the n - 1: index 0 is A, 25 is Z, and 26 gives n =
// 27 and then 1, which is AA.
std::string ColumnLetters(unsigned index) {
    std::string letters;
    for (unsigned n = index + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

// The record stream: a type and a length (both 16-bit little-endian) before each body.
class RecordReader {
  public:
    explicit RecordReader(std::string_view file) : file(file) {}

    // False at the physical end of the data; throws on a cut-off record.
    bool next(Record &record) {
        if (at == file.size())
            return false;
        // at does not pass the file size, so these subtractions cannot wrap. Both checks come
        // before the body is cut, because substr would quietly return a shorter one.
        if (file.size() - at < 4)
            throw ConvertError("the worksheet is truncated");
        record.type = U16(file, at);
        const size_t length = U16(file, at + 2);
        if (file.size() - at - 4 < length)
            throw ConvertError("the worksheet is truncated");
        record.body = file.substr(at + 4, length);
        at += 4 + length;
        return true;
    }

  private:
    std::string_view file;
    size_t at = 0;
};

// Lotus Multi-Byte Character Set: ASCII as is, bytes from 0x80 in the file's
// default group, and group bytes below 0x20 that announce the code page of the
// character after them.
class LmbcsDecoder {
  public:
    explicit LmbcsDecoder(unsigned defaultGroup) : defaultGroup(defaultGroup) {}

    std::string toUtf8(std::string_view text) {
        // The text ends at the first null, or at the end of the body if there is none; bytes
        // behind the null are ignored.
        text = text.substr(0, text.find('\0'));
        std::string out;
        size_t i = 0;
        while (i < text.size()) {
            const unsigned char b = static_cast<unsigned char>(text[i]);
            if (b >= 0x20 && b < 0x80) {
                out += static_cast<char>(b);
                i += 1;
            } else if (b >= 0x80) {
                // substr shortens the slice when the text ends after a lead byte, so the lone byte
                // still goes to the decoder.
                const size_t width = IsDoubleByte(defaultGroup) ? 2 : 1;
                out += decodeIn(defaultGroup, text.substr(i, width));
                i += width;
            } else if (b == 0x14) { // Unicode, big-endian
                // 14 20 AC gives U+20AC. A code cut off by the end of the text adds nothing, and
                // the step of 3 then ends the loop.
                if (i + 2 < text.size())
                    AppendUtf8(out, static_cast<unsigned char>(text[i + 1]) << 8 |
                                        static_cast<unsigned char>(text[i + 2]));
                i += 3;
            } else if (IsDoubleByte(b)) {
                // An announcer at the very end leaves an empty slice, which decodeIn turns into
                // U+FFFD.
                out += decodeIn(b, text.substr(i + 1, 2));
                i += 3;
            } else if (b >= 0x15 && b <= 0x17) {
                // These groups are not decoded: the announcer and the two bytes after it become
                // one replacement character.
                AppendUtf8(out, 0xFFFD);
                i += 3;
            } else {
                // A single-byte group announcer (0x0F announces a control
                // character, which a cell cannot show).
                if (b != 0x0F && i + 1 < text.size())
                    out += decodeIn(b, text.substr(i + 1, 1));
                i += 2;
            }
        }
        return out;
    }

  private:
    static bool IsDoubleByte(unsigned group) { return group >= 0x10 && group <= 0x13; }

    static const char *CodePageOf(unsigned group) {
        switch (group) {
        case 0x01:
            return "CP850";
        case 0x02:
            return "CP851";
        case 0x03:
            return "CP1255";
        case 0x04:
            return "CP1256";
        case 0x05:
            return "CP1251";
        case 0x06:
            return "CP852";
        case 0x08:
            return "CP1254";
        case 0x0B:
            return "CP874";
        case 0x10:
            return "CP932";
        case 0x11:
            return "CP949";
        case 0x12:
            return "CP950";
        case 0x13:
            return "CP936";
        default:
            return nullptr;
        }
    }

    // Gives one U+FFFD for a group without a code page, for no bytes, and for a first byte in the
    // ASCII range. Otherwise the group's decoder is created on first use and kept for the texts
    // that follow.
    std::string decodeIn(unsigned group, std::string_view bytes) {
        const char *codePage = CodePageOf(group);
        if (!codePage || bytes.empty() || static_cast<unsigned char>(bytes[0]) < 0x80) {
            std::string replacement;
            AppendUtf8(replacement, 0xFFFD);
            return replacement;
        }
        auto &decoder = decoders[group];
        if (!decoder)
            decoder = std::make_unique<TextDecoder>(codePage);
        return decoder->toUtf8(bytes);
    }

    unsigned defaultGroup;
    // Keyed by group; an entry is made when the group is first decoded.
    std::map<unsigned, std::unique_ptr<TextDecoder>> decoders;
};

// Fifteen significant digits hide binary rounding noise: 0.30000000000000004 prints as 0.3.
std::string GeneralNumber(double value) {
    if (!std::isfinite(value))
        return "ERR";
    std::string text = Format("%.15g", value);
    return text == "-0" ? "0" : text;
}

// Lotus serial day numbers count from 1 = 1900-01-01 and include 1900-02-29,
// which never was.
std::string SerialDate(double serial) {
    const long long day = static_cast<long long>(std::floor(serial));
    // 2958465 is 9999-12-31. Values outside the calendar are shown as plain numbers.
    if (day < 1 || day > 2958465)
        return GeneralNumber(serial);
    if (day == 60)
        return "1900-02-29";
    // Days since 1970-01-01, then the civil date (proleptic Gregorian calendar).
    long long z = day - (day < 60 ? 25568 : 25569) + 719468;
    // Works in 400-year eras of 146097 days, with years that begin in March. Day numbers after 60
    // are one too high because of the false leap day, hence the two offsets above. Day 61 gives z
    // = 693960, era 4, doe 109572, yoe 300 and doy 0, which is 1900-03-01; day 59 gives
    // 1900-02-28.
    const long long era = z / 146097, doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
    return Format("%04lld-%02lld-%02lld", y, m, d);
}

std::string SerialTime(double serial) {
    // Taking floor away leaves a fraction from 0 up to 1 for negative values too.
    const double fraction = serial - std::floor(serial);
    // Rounding can reach 86400 just before midnight; the remainder turns that into 00:00:00
    // instead of 24:00:00. A fraction of 0.75 gives 64800, or 18:00:00.
    const long long seconds = std::llround(fraction * 86400) % 86400;
    return Format("%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// Expects digits without a sign, as the callers pass absolute values; a minus would be counted as
// a digit.
std::string Grouped(const std::string &digits) {
    const size_t point = digits.find('.');
    std::string whole = digits.substr(0, point),
                rest = point == digits.npos ? "" : digits.substr(point);
    // Working from the right leaves the positions still to come unchanged: 1234567 becomes
    // 1234,567 and then 1,234,567.
    for (size_t i = whole.size(); i > 3; i -= 3)
        whole.insert(i - 3, ",");
    return whole + rest;
}

// The cell format byte of Release 1A/2: bits 4-6 the kind, bits 0-3 the
// decimal places, or for the special kind 7 which special format.
std::string FormattedNumber(double value, unsigned char format) {
    if (!std::isfinite(value))
        return "ERR";
    // Bit 7 is masked off and plays no part. Format 0x22 is kind 2 with two places, so -1234.5 is
    // shown as ($1,234.50).
    const unsigned kind = (format >> 4) & 0x07;
    const int places = format & 0x0F;
    // Currency and comma formats show negative amounts in parentheses.
    const auto inParentheses = [value](const std::string &text) {
        return value < 0 ? "(" + text + ")" : text;
    };
    switch (kind) {
    case 0: // fixed
        return Format("%.*f", places, value);
    case 1: // scientific
        return Format("%.*E", places, value);
    case 2: // currency
        return inParentheses("$" + Grouped(Format("%.*f", places, std::fabs(value))));
    case 3: // percent
        return Format("%.*f%%", places, value * 100);
    case 4: // comma
        return inParentheses(Grouped(Format("%.*f", places, std::fabs(value))));
    case 7:
        switch (places) {
        case 2:  // day-month-year
        case 3:  // day-month
        case 4:  // month-year
        case 9:  // long international date
        case 10: // short international date
            return SerialDate(value);
        case 6: // hidden
            return {};
        case 7: // times
        case 8:
        case 11:
        case 12:
            return SerialTime(value);
        }
        // Special formats without a case above, like the kinds that have none, end up as general
        // numbers.
        break;
    }
    return GeneralNumber(value);
}

// Labels begin with their alignment: ' left, " right, ^ centred, a backslash
// repeated, | not printed.
std::string WithoutAlignmentPrefix(std::string_view label) {
    // Removes one character at most, so a second quote stays part of the label. The emptiness test
    // comes first because front() needs a character.
    if (!label.empty() && std::string_view("'\"^\\|").find(label.front()) != label.npos)
        label.remove_prefix(1);
    return std::string(label);
}

// Release 3 numbers: the 10-byte extended real, whose all-ones sign and
// exponent marks the special values ERR, NA and a text result.
enum class Special { None, Err, Na, Text };

Special ExtendedSpecial(std::string_view s, size_t at) {
    // Reads ten bytes from at. The special values are told apart by the upper half of the
    // mantissa, and any pattern other than ERR and NA counts as a text result.
    if (U16(s, at + 8) != 0xFFFF)
        return Special::None;
    const uint32_t high = U32(s, at + 4);
    return high == 0xC0000000 ? Special::Err : high == 0xD0000000 ? Special::Na : Special::Text;
}

double Extended(std::string_view s, size_t at) {
    const uint64_t mantissa = U64(s, at);
    const unsigned signAndExponent = U16(s, at + 8);
    if (mantissa == 0)
        return 0;
    // The mantissa is a whole number with the binary point 63 bits further left, and the exponent
    // is biased by 16383. Mantissa 0x8000000000000000 with exponent 0x3FFF gives 2^63 * 2^-63 = 1.
    const double value = std::ldexp(static_cast<double>(mantissa),
                                    static_cast<int>(signAndExponent & 0x7FFF) - 16383 - 63);
    return signAndExponent & 0x8000 ? -value : value;
}

// A 16-bit integer (low bit clear) or a 12-bit mantissa with one of eight scales.
double SmallNumber(uint16_t raw) {
    const int16_t value = static_cast<int16_t>(raw);
    // The value is signed so that the shifts keep the sign: 0x0006 is 3 and 0xFFFE is -1.
    if (!(value & 1))
        return value >> 1;
    static const double scales[8] = {5000, 500, 0.05, 0.005, 0.0005, 0.00005, 1 / 16.0, 1 / 64.0};
    // Bits 1-3 choose the scale and bits 4-15 hold the mantissa: 0x0023 has mantissa 2 and scale
    // index 1, which is 2 * 500 = 1000.
    return (value >> 4) * scales[(value >> 1) & 0x07];
}

// A 26-bit mantissa with a sign bit and a power of ten.
double PackedNumber(uint32_t raw) {
    double value = raw >> 6;
    if (raw & 0x20)
        value = -value;
    const unsigned power = raw & 0x0F;
    // Bit 4 chooses division, so 0x1F51 is 125 / 10 = 12.5. Dividing is more exact than
    // multiplying by 0.1, which a double cannot hold.
    if (power)
        value = raw & 0x10 ? value / std::pow(10.0, power) : value * std::pow(10.0, power);
    return value;
}

// Collects cells in any order and keeps them sorted by sheet, row and column. A later put to the
// same cell replaces the earlier text, which is how a formula's text result takes over.
class Workbook {
  public:
    void put(unsigned sheet, unsigned row, unsigned col, std::string text) {
        if (col >= maxColumns)
            throw ConvertError(Format("a cell lies outside the worksheet (column %u)", col + 1));
        cells[{sheet, row, col}] = std::move(text);
    }

    // A formula whose result is a text: the text record that follows fills it.
    void putPendingText(unsigned sheet, unsigned row, unsigned col) {
        // Reserves an empty cell but leaves a text that is already there alone.
        cells.try_emplace({sheet, row, col});
    }

    std::vector<Table> tables() const {
        std::vector<Table> result;
        // Holds positions, not references, because adding a table may move the others in memory.
        std::map<unsigned, size_t> tableOfSheet;
        for (const auto &[key, text] : cells) {
            const auto [sheet, row, col] = key;
            const auto [it, added] = tableOfSheet.try_emplace(sheet, result.size());
            // The caption comes from the sheet number, not from the position in the result: with
            // cells in sheets 0 and 2 alone, the captions are A and C.
            if (added)
                result.emplace_back().caption = ColumnLetters(sheet);
            Table &table = result[it->second];
            // Rows and cells that were skipped become empty ones, so a value keeps its place. Rows
            // end at their last filled cell; the page writer pads them to table.columns.
            if (table.rows.size() <= row)
                table.rows.resize(row + 1);
            if (table.rows[row].size() <= col)
                table.rows[row].resize(col + 1);
            table.rows[row][col] = text;
            table.columns = std::max<size_t>(table.columns, col + 1);
        }
        if (result.size() == 1)
            result.front().caption.clear(); // a single sheet needs no name
        if (result.empty())
            result.emplace_back(); // an empty worksheet still makes a page
        return result;
    }

  private:
    std::map<std::tuple<unsigned, unsigned, unsigned>, std::string> cells;
};

// Has to precede reads from the body, which do not check bounds.
void RequireLength(const Record &r, size_t length) {
    if (r.body.size() < length)
        throw ConvertError(Format("a worksheet record of type 0x%04X is too short", r.type));
}

// Release 1A/2 cells: format byte, column and row (16-bit each), value.
void ReadClassicCell(const Record &r, LmbcsDecoder &text, Workbook &book) {
    enum : unsigned { Integer = 0x0D, Number = 0x0E, Label = 0x0F, Formula = 0x10, String = 0x33 };
    // Other record types are left out before the length test, so a short one is skipped and not
    // refused.
    if (r.type != Integer && r.type != Number && r.type != Label && r.type != Formula &&
        r.type != String)
        return;
    RequireLength(r, 5);
    const unsigned char format = static_cast<unsigned char>(r.body[0]);
    const unsigned col = U16(r.body, 1), row = U16(r.body, 3);
    switch (r.type) {
    case Integer:
        // The five common bytes plus a 2-byte integer; the numbers below need 5 + 8 = 13.
        RequireLength(r, 7);
        book.put(0, row, col, FormattedNumber(static_cast<int16_t>(U16(r.body, 5)), format));
        break;
    case Number:
        RequireLength(r, 13);
        book.put(0, row, col, FormattedNumber(Double(r.body, 5), format));
        break;
    case Label:
        // A body of exactly five bytes is allowed: substr at the end gives an empty label.
        book.put(0, row, col, WithoutAlignmentPrefix(text.toUtf8(r.body.substr(5))));
        break;
    case Formula: {
        RequireLength(r, 13);
        const double value = Double(r.body, 5);
        // A text result is stored in the STRING record that follows.
        book.put(0, row, col, FormattedNumber(value, format));
        break;
    }
    case String:
        // Overwrites the number that the formula record put in this cell. Unlike a label, the text
        // has no alignment character to remove.
        book.put(0, row, col, text.toUtf8(r.body.substr(5)));
        break;
    }
}

// Release 3 and later cells: row (16-bit), sheet and column (8-bit each), value.
void ReadCell(const Record &r, LmbcsDecoder &text, Workbook &book) {
    enum : unsigned {
        ErrCell = 0x14,
        NaCell = 0x15,
        Label = 0x16,
        ExtendedNumber = 0x17,
        Small = 0x18,
        ExtendedFormula = 0x19,
        FormulaText = 0x1A,
        Packed = 0x25,
        DoubleNumber = 0x27,
        DoubleFormula = 0x28,
    };
    // Least body lengths for the types 0x14 to 0x1A, in the order of the enum; a new type in that
    // range needs its entry here. The extended formats need 4 bytes of address plus 10 of value.
    const size_t minimum[] = {4, 4, 5, 14, 6, 14, 5};
    size_t need = 0;
    if (r.type >= ErrCell && r.type <= FormulaText)
        need = minimum[r.type - ErrCell];
    else if (r.type == Packed)
        need = 8;
    else if (r.type == DoubleNumber || r.type == DoubleFormula)
        need = 12;
    else
        return;
    RequireLength(r, need);
    const unsigned row = U16(r.body, 0), sheet = static_cast<unsigned char>(r.body[2]),
                   col = static_cast<unsigned char>(r.body[3]);
    switch (r.type) {
    case ErrCell:
        book.put(sheet, row, col, "ERR");
        break;
    case NaCell:
        book.put(sheet, row, col, "NA");
        break;
    case Label:
        book.put(sheet, row, col, WithoutAlignmentPrefix(text.toUtf8(r.body.substr(4))));
        break;
    case ExtendedNumber:
    case ExtendedFormula:
        // Special values must be sorted out first, as Extended would turn their bit patterns into
        // numbers.
        switch (ExtendedSpecial(r.body, 4)) {
        case Special::None:
            book.put(sheet, row, col, GeneralNumber(Extended(r.body, 4)));
            break;
        case Special::Err:
            book.put(sheet, row, col, "ERR");
            break;
        case Special::Na:
            book.put(sheet, row, col, "NA");
            break;
        case Special::Text:
            book.putPendingText(sheet, row, col);
            break;
        }
        break;
    case Small:
        book.put(sheet, row, col, GeneralNumber(SmallNumber(U16(r.body, 4))));
        break;
    case FormulaText:
        // Fills the cell that putPendingText reserved for the formula.
        book.put(sheet, row, col, text.toUtf8(r.body.substr(4)));
        break;
    case Packed:
        book.put(sheet, row, col, GeneralNumber(PackedNumber(U32(r.body, 4))));
        break;
    case DoubleNumber:
    case DoubleFormula:
        book.put(sheet, row, col, GeneralNumber(Double(r.body, 4)));
        break;
    }
}

bool IsClassicVersion(unsigned version) {
    return version >= 0x0404 && version <= 0x0406;
}
bool IsRelease3Version(unsigned version) {
    return version >= 0x1000 && version <= 0x10FF;
}
} // namespace

std::vector<Table> ReadLotusSheets(std::string_view file) {
    enum : unsigned { Bof = 0x00, Eof = 0x01 };
    // Six bytes hold the record's type, its length and the version. Together with the length test
    // this makes sure that the version can be read from the body.
    if (file.size() < 6 || U16(file, 0) != Bof || U16(file, 2) < 2)
        throw ConvertError("not a Lotus 1-2-3 worksheet");
    RecordReader reader(file);
    Record record;
    reader.next(record);
    const unsigned version = U16(record.body, 0);
    const bool classic = IsClassicVersion(version);
    if (!classic && !IsRelease3Version(version))
        throw ConvertError(Format("unknown Lotus 1-2-3 file version 0x%04X", version));
    // Release 3 names its default character group in the beginning-of-file record.
    unsigned group = 1;
    if (!classic && record.body.size() >= 17 && record.body[16] != 0)
        group = static_cast<unsigned char>(record.body[16]);
    LmbcsDecoder text(group);

    Workbook book;
    while (reader.next(record)) {
        // Data after this record is ignored. Running out of records without it counts as
        // truncation, even if the last one is complete.
        if (record.type == Eof)
            return book.tables();
        if (classic)
            ReadClassicCell(record, text, book);
        else
            ReadCell(record, text, book);
    }
    throw ConvertError("the worksheet is truncated (no end-of-file record)");
}
