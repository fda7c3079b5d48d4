#include "formats/CsvText.h"

#include <cpl_csv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstring>

namespace krestel {

namespace {

constexpr std::size_t MaxLineSize = 10000000;  // GDAL's reader's own limit of a line

// The count of fields of the next line of `file` split at tabs.
int TabFields(VSILFILE* file, bool honourQuotes)
{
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
        VSIRewindL(file);
        const int header = TabFields(file, honourQuotes);
        if (header >= 2 && header == TabFields(file, honourQuotes))
            return true;
    }
    return false;
}

}  // namespace

char CsvSeparator(const std::string& path)
{
    VSILFILE* file = VSIFOpenL(path.c_str(), "rb");
    if (!file)
        return ',';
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

}  // namespace krestel
