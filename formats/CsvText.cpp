/*
 * Recovers the separator, the decimal marks and the lossless column types of a CSV input. The
 * separator's path runs from CsvSeparatorOfLayer, which finds the layer's file, to CsvSeparator,
 * which judges its first lines; SeparatorOption then words a separator for GDAL's writer.
 * ReadDecimalMarks and LosslessColumnTypes scan the all-text layer instead and reset it before and
 * after, so neither can be called in the middle of another reading of that layer.
 */
#include "formats/CsvText.h"

#include <cpl_csv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace krestel {

namespace {

constexpr std::size_t MaxLineSize = 10000000;  // GDAL's reader's own limit of a line

// The count of fields of the next line of `file` split at tabs.
int TabFields(VSILFILE* file, bool honourQuotes)
{
    // Neighbouring tabs are not merged, so an empty field counts, and a byte order mark is
    // skipped. At the end of the file the list is null and the count 0.
    char** fields = CSVReadParseLine3L(file, MaxLineSize, "\t", honourQuotes, false, false, true);
    const int count = CSLCount(fields);
    CSLDestroy(fields);
    return count;
}

// Whether the first two lines of `file` split at tabs into as many fields,
// two or more, as GDAL's reader checks when a header holds a tab.
bool SplitsAtTabs(VSILFILE* file)
{
    for (const bool honourQuotes : {true, false}) {
        // Each try must start at the header: CsvSeparator has already read that line, and the
        // first try moves further on.
        VSIRewindL(file);
        const int header = TabFields(file, honourQuotes);
        if (header >= 2 && header == TabFields(file, honourQuotes))
            return true;
    }
    return false;
}

bool IsNumberType(OGRFieldType type)
{
    return type == OFTInteger || type == OFTInteger64 || type == OFTReal;
}

// Digits only, after an optional sign.
bool IsWholeNumberText(const std::string& text)
{
    // A sign alone leaves start equal to the size, so it is refused, as an empty text is.
    const std::size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return start < text.size() && text.find_first_not_of("0123456789", start) == std::string::npos;
}

// True when the number GDAL reads of `text` as `type` would not give the
// text back.
bool LosesText(std::string text, OGRFieldType type, bool decimalComma)
{
    if (type == OFTReal) {
        if (decimalComma)
            std::replace(text.begin(), text.end(), ',', '.');
        char* end = nullptr;
        CPLStrtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0')
            return true;
        // A double keeps 15 decimal digits exactly, so a longer whole number may change. The sign
        // is not counted: "-05" has 2 digits, the first of them 0, and loses its text, while "0"
        // has 1 digit and "0.5" is not a whole number, so both pass.
        const std::size_t digits = text.size() - (text[0] == '-' || text[0] == '+' ? 1 : 0);
        return IsWholeNumberText(text) && (digits > 15 || (digits > 1 && text[text.size() - digits] == '0'));
    }
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // condemn a good cell.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end == text.c_str() || *end != '\0')
        return true;
    if (type == OFTInteger && (value < INT_MIN || value > INT_MAX))
        return true;
    // Writing the number back catches what parses but is spelled otherwise: "007" returns as "7"
    // and "+5" as "5".
    return std::to_string(value) != text;
}

// A field's type as a .csvt names it: "Integer", "Integer(Boolean)", "Real".
std::string CsvtTypeName(const OGRFieldDefn& field)
{
    std::string name = OGRFieldDefn::GetFieldTypeName(field.GetType());
    if (field.GetSubType() != OFSTNone)
        name += std::string("(") + OGRFieldDefn::GetFieldSubTypeName(field.GetSubType()) + ")";
    return name;
}

}  // namespace

char CsvSeparator(const std::string& path)
{
    VSILFILE* file = VSIFOpenL(path.c_str(), "rb");
    if (!file)
        return ',';
    // The line lives in a buffer that GDAL reuses for the next line read, so it is copied before
    // SplitsAtTabs reads on.
    const char* line = CPLReadLine2L(file, static_cast<int>(MaxLineSize), nullptr);
    const std::string header = line ? line : "";
    char separator = CSVDetectSeperator(header.c_str());
    if (separator != '\t' && header.find('\t') != std::string::npos &&
        (EQUAL(CPLGetExtension(path.c_str()), "tsv") || SplitsAtTabs(file)))
        separator = '\t';
    VSIFCloseL(file);
    return separator;
}

char CsvSeparatorOfLayer(GDALDataset& input, OGRLayer& layer)
{
    // A folder of CSV files is a dataset of a layer a file, named after it.
    const std::string path = input.GetDescription();
    VSIStatBufL stat;
    const bool folder = VSIStatL(path.c_str(), &stat) == 0 && VSI_ISDIR(stat.st_mode);
    // VSIReadDir gives bare names, which need the folder put before them, while GetFileList gives
    // names usable as they are. Both lists belong to the caller. When no name matches the layer,
    // the dataset's own path is used.
    char** files = folder ? VSIReadDir(path.c_str()) : input.GetFileList();
    std::string file = path;
    for (char** name = files; name && *name; ++name)
        if (EQUAL(CPLGetBasename(*name), layer.GetName()) && !EQUAL(CPLGetExtension(*name), "csvt") &&
            !EQUAL(CPLGetExtension(*name), "prj")) {
            file = folder ? CPLFormFilename(path.c_str(), *name, nullptr) : *name;
            break;
        }
    CSLDestroy(files);
    return CsvSeparator(file);
}

const char* SeparatorOption(char separator)
{
    switch (separator) {
    case ';':
        return "SEPARATOR=SEMICOLON";
    case '\t':
        return "SEPARATOR=TAB";
    case ' ':
        return "SEPARATOR=SPACE";
    default:
        return "SEPARATOR=COMMA";
    }
}

void ReadDecimalMarks(OGRLayer& asText, CoordinateColumns& columns)
{
    // A column with a negative index starts decided, so its field is not read. The pointers lead
    // into the caller's columns, so a mark that is never found keeps the value it came with.
    struct Column {
        int field;
        char* mark;
        bool decided;
    } coordinates[] = {{columns.easting, &columns.eastingMark, columns.easting < 0},
                       {columns.northing, &columns.northingMark, columns.northing < 0},
                       {columns.height, &columns.heightMark, columns.height < 0}};
    const auto decided = [&coordinates] {
        for (const Column& c : coordinates)
            if (!c.decided)
                return false;
        return true;
    };
    asText.ResetReading();
    for (OGRFeatureUniquePtr row(asText.GetNextFeature()); row && !decided(); row.reset(asText.GetNextFeature()))
        for (Column& c : coordinates) {
            // The first comma or point in the cell decides: "4521,30" gives a comma, while "4521"
            // holds neither and leaves the column open for the next row.
            const char* mark = c.decided || !row->IsFieldSetAndNotNull(c.field)
                                   ? nullptr
                                   : std::strpbrk(row->GetFieldAsString(c.field), ",.");
            if (mark) {
                *c.mark = *mark;
                c.decided = true;
            }
        }
    asText.ResetReading();
}

std::string LosslessColumnTypes(OGRLayer& typed, OGRLayer& asText, bool decimalComma)
{
    OGRFeatureDefn* columns = asText.GetLayerDefn();
    OGRFeatureDefn* types = typed.GetLayerDefn();
    const int count = columns->GetFieldCount();
    std::vector<int> typedField(count);  // the typed layer's field of each column, -1 for a geometry column
    std::vector<bool> checked(count), keepText(count);
    bool anyChecked = false;
    for (int n = 0; n < count; ++n) {
        const char* name = columns->GetFieldDefn(n)->GetNameRef();
        typedField[n] = types->GetFieldIndex(name);
        // The index is tested first because a geometry column has -1, which must not reach
        // GetFieldDefn.
        checked[n] = typedField[n] >= 0 && IsNumberType(types->GetFieldDefn(typedField[n])->GetType()) &&
                     RoleOfColumn(name) == ColumnRole::None;
        anyChecked = anyChecked || checked[n];
    }
    if (!anyChecked)
        return "";
    bool anyKept = false;
    asText.ResetReading();
    // One lossy cell settles its column, which is then not tested again. Empty cells are passed
    // over, since LosesText would take them for cells that are no number.
    for (OGRFeatureUniquePtr row(asText.GetNextFeature()); row; row.reset(asText.GetNextFeature()))
        for (int n = 0; n < count; ++n)
            if (checked[n] && !keepText[n] && row->IsFieldSetAndNotNull(n) && *row->GetFieldAsString(n) &&
                LosesText(row->GetFieldAsString(n), types->GetFieldDefn(typedField[n])->GetType(), decimalComma)) {
                keepText[n] = true;
                anyKept = true;
            }
    asText.ResetReading();
    if (!anyKept)
        return "";
    std::string line;
    for (int n = 0; n < count; ++n) {
        // A .csvt gives types by position, so the unchanged columns need theirs too. With "007" in
        // an Integer column followed by a Real one that loses nothing, the line is
        // "String","Real".
        const bool text = typedField[n] < 0 || keepText[n];
        const std::string type = text ? "String" : CsvtTypeName(*types->GetFieldDefn(typedField[n]));
        line += std::string(n ? "," : "") + "\"" + type + "\"";
    }
    return line + "\n";
}

}  // namespace krestel
