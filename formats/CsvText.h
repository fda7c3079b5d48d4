// How a CSV input was written, so that a CSV converted into CSV comes back
// as the office wrote it: the separator GDAL's reader took for each of its
// files, and the decimal mark of each coordinate column.
#pragma once

#include <string>
#include <vector>

#include "formats/TableColumns.h"

class GDALDataset;
class OGRLayer;

namespace krestel {

// The separator GDAL's CSV reader takes for the file at `path` (a GDAL
// path): ',', ';', '\t' or ' '. Its rule: the one of ',', ';' and tab found
// outside quotes in the header line (CSVDetectSeperator, which GDAL exports),
// ',' when they are mixed, ' ' when none but blanks are there; then tab
// when the header holds a tab and the file is a .tsv, or its first two
// lines split at tabs into the same count of fields, two or more (quotes
// honoured, then not). ',' for a file that cannot be read.
char CsvSeparator(const std::string& path);

// The separator of the file that holds `layer` of the CSV dataset `input`:
// the file named after the layer, in the folder `input` opened or among
// its files.
char CsvSeparatorOfLayer(GDALDataset& input, OGRLayer& layer);

// The layer creation option of GDAL's CSV writer for `separator`.
const char* SeparatorOption(char separator);

// Sets the decimal mark of each coordinate column of `columns` from
// `asText`, the table read with every cell as its text (when GDAL's reader
// types a ';' file's cells, it turns their decimal commas into points):
// the mark of the first cell of the column that holds one decides, a comma
// or a point; a column of whole numbers keeps the point. Reads the layer
// from its start; the next reading starts again.
void ReadDecimalMarks(OGRLayer& asText, CoordinateColumns& columns);

// The column types a CSV must be read with so that no cell loses its text,
// as the line of a .csvt file ("String","Integer","Real",...), or "" when
// GDAL's typing loses none. GDAL's reader types a column from the file's
// first bytes: `typed` is the layer so typed, `asText` the same file with
// every column, its geometry columns too, a text field. A column of
// numbers (not a coordinate column, whose numbers are converted) becomes
// String when any cell's text would not come back from the number: a
// leading zero ("007"), a whole number beyond the type's range or, in a
// Real column, of more than 15 digits, a cell that is no number. With
// `decimalComma` (a ';' file) a Real cell may have a decimal comma, as
// GDAL's reader takes it. Reads `asText` from its start; the next reading
// starts again.
std::string LosslessColumnTypes(OGRLayer& typed, OGRLayer& asText, bool decimalComma);

}  // namespace krestel
