// `krestel convert`: any vector dataset GDAL reads into any format it
// writes, every vertex through the same conversion as the shapefile job.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "conversion/Transformations.h"

namespace krestel {

// Called once before the first feature, after every feature written and as
// the output is committed, closed and moved into place: work done, work of
// the whole run (the features of all the layers, then the finishing), so
// done reaches the whole only when the output stands.
using FeatureProgress = std::function<void(std::int64_t featuresDone, std::int64_t featureCount)>;

// How a table's coordinate columns named X and Y are read in a plane
// system (Stereo 70, Stereo 30, TM, LAEA): not stated (such columns are
// refused), X east and Y north (GIS, --en) or X north and Y east (surveyors,
// --ne). Columns that name their axis (E/N, Est/Nord, Lon/Lat, ...) are read
// by their names whatever the order.
enum class AxisOrder { Unstated, EastingFirst, NorthingFirst };

// The vertex whose line stopped a run: the first that failed in the
// output's order.
struct FailedVertex {
    Fault fault = Fault::None;
    GridId grid = GridId::None;  // the grid it concerns, or none
    std::string layer;           // the input layer's name
    std::int64_t feature = -1;   // the feature's id, as the line names it
    int vertex = -1;             // counted from 0 in its geometry; -1: a table's cell, not a vertex
};

struct VectorConversion {
    const Transformation* transformation = nullptr;  // from the table, never null
    std::string input, output;         // paths as GDAL takes them
    std::string format;                // a GDAL driver name; empty: from the output's extension
    std::vector<std::string> layers;   // empty: every layer
    // The name of the output layer (table) when one layer is converted;
    // empty: the output file's name without its extension, or, into a
    // database or a folder, the input layer's.
    std::string layerName;
    // Threads converting geometries while the calling thread reads and
    // writes the features; 0 or less: every available core. The output and
    // messages are the same for every count.
    int threads = 0;
    FeatureProgress progress;          // may be empty; the layers are counted only for it
    // The GDAL drivers that may open the input; empty: any. An input from
    // outside (the server's uploads) names the one driver of its file type,
    // so a file cannot pass for a format that reads other files (VRT).
    std::vector<std::string> inputDrivers;
    // Open options of the input ("NAME=VALUE"), e.g. GML's
    // DOWNLOAD_SCHEMA=NO for an input that must not reach the network.
    std::vector<std::string> inputOptions;
    // Convert layers whose system names another of the six systems than
    // the transformation's source (refused otherwise, as a .prj that
    // contradicts FROM is).
    bool force = false;
    AxisOrder axisOrder = AxisOrder::Unstated;  // for tables whose coordinates are columns
    // An order given for the tables of several datasets (the server's
    // uploads): one without tables is read as it stores its geometries,
    // where the command line refuses the order as a misunderstanding.
    bool orderMayGoUnused = false;
    // When given, set to the fault that refused the input as a whole
    // (axis_order_unstated, no_coordinates, source_mismatch) or a feature
    // (unreadable_feature); vertex faults go to `vertexFault`.
    Fault* inputFault = nullptr;
    // The grids to convert with; null: WorkDir's, read once for this run.
    const GridContext* grids = nullptr;
    // When given, set to the fault of a vertex that failed: grid_missing or
    // grid_damaged when one failed on the grids (the installation), else the
    // first fault of the data met.
    std::atomic<Fault>* vertexFault = nullptr;
    // When given, set to the vertex (or a table's cell) whose line stopped
    // the run; left as it is when none did.
    FailedVertex* failedVertex = nullptr;
};

// Converts the dataset. X and Y of every vertex go through the dispatcher
// by the transformation; Z as in the shapefile job when the geometry has Z;
// M is kept. Layers, fields and feature ids are copied by GDAL; the
// output layers carry the target system. A table (a layer without
// geometry) gets points from its coordinate columns (formats/TableColumns).
// The output is made under a temporary name beside OUTPUT and moved into
// place only on success. Messages on `messages`. Gives 0 on success, 1 when
// the input cannot be read or written, a table has no coordinate columns or
// a vertex fails, 2 for an unknown or unsuitable format, a table's X and Y
// in a plane system without `axisOrder`, or an `axisOrder` for an input
// without tables.
int ConvertVectorDataset(const VectorConversion& request, std::ostream& messages);

}  // namespace krestel
