// The output layer of an input layer in `krestel convert`: made in the
// target system with the input's fields and geometry columns, and how the
// features go from one to the other.
#pragma once

#include <ogr_core.h>

#include <ostream>
#include <string>
#include <vector>

#include "conversion/Transformations.h"
#include "formats/TableColumns.h"
#include "formats/VectorConvert.h"

class GDALDataset;
class GDALDriver;
class OGRLayer;
class OGRSpatialReference;

namespace krestel {

// The output layer of one input layer, and how features go from one to the
// other.
struct LayerCopy {
    OGRLayer* in;               // read
    OGRLayer* out;              // written, made by CreateOutputLayer
    GDALDriver* driver;         // the output's
    std::vector<int> fieldMap;  // output field of each input field, -1 for none
    int geometries;             // geometry columns carried over
    std::string name;           // the input layer's, as the lines name it
    OGRwkbGeometryType promotedTo;  // the multi type single geometries become, or wkbUnknown
    CoordinateColumns columns;      // a table's: its points are made of them
    CoordinateColumns intoColumns;  // a table into a table: the output fields its points go back to
    Fault* inputFault = nullptr;    // set to unreadable_feature by a feature read damaged
    FailedVertex* failedVertex = nullptr;  // set to the vertex or cell whose line stopped the copy
};

// Creates the output layer with the input's fields and geometry columns (a
// table: a point column instead of its coordinate columns, or the same
// columns in a table format) and fills `copy`; false after a line. A CSV
// output is written with `separator` (CsvText), or its driver's comma for 0.
bool CreateOutputLayer(OGRLayer& in, const std::string& name, bool fromShapefile, const CoordinateColumns& columns,
                       char separator, GDALDataset& out, GDALDriver* driver, OGRSpatialReference& target,
                       const Transformation& transformation, std::ostream& messages, LayerCopy& copy);

}  // namespace krestel
