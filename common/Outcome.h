// What became of one conversion: a fault code and what it concerns, as a
// value. The engine returns outcomes and prints nothing; the catalogue below
// is the one place that turns an outcome into the words users read, and each
// front end maps the code to its own form (exit status, HTTP status, C code,
// Python exception).
#pragma once

#include <string>

namespace krestel {

// Numbered as the C library's KRESTEL_* codes (krestel.h); never renumber.
// 9 and 10 are the library's own (usage, no resources); from 11 on the codes
// concern files and tables, which the library does not read.
enum class Fault : unsigned char {
    None = 0,
    OutsideGrid = 1,     // the point lies outside a grid's box (or is no number there)
    OutsideCountry = 2,  // the grid holds no-data nodes around the point: outside the country's area
    GridMissing = 3,     // the grid file cannot be opened
    GridDamaged = 4,     // the grid file opened but is unreadable, too short or no grid
    OutsideTmZone = 5,   // outside the range of the Transverse Mercator converter
    InvalidPair = 6,     // no transformation between the two systems
    NotFinite = 7,       // an input or a result that is not a finite number
    CannotWrite = 8,     // an output that cannot be written
    AxisOrderUnstated = 11,  // columns named X and Y in a plane system, the order not given (--ne/--en)
    NoCoordinates = 12,      // a table in which no coordinate columns are found
    UnreadableFeature = 13,  // a feature the reader could not read whole (a damaged record)
    SourceMismatch = 14,     // the file says it is in another system than the source chosen
};

// The grid a fault concerns.
enum class GridId : unsigned char { None, Quasigeoid, Stereo70, Stereo30 };

struct Outcome {
    Fault fault = Fault::None;
    GridId grid = GridId::None;
    // For a damaged grid, the system's description of the fault ("I/O error
    // on PATH: read beyond end of file"); empty for a header that describes
    // no grid.
    std::string detail;

    bool ok() const { return fault == Fault::None; }
    // A grid file that opened and then failed to read: the fault the
    // window's job lets pass as an I/O error instead of a refused vertex.
    bool failedReading() const { return fault == Fault::GridDamaged && !detail.empty(); }
};

// The snake_case name of a code, as the server's JSON and the Python module
// give it: "outside_grid", "outside_country", "grid_missing", "grid_damaged",
// "outside_tm_zone", "invalid_pair", "not_finite", "cannot_write",
// "axis_order_unstated", "no_coordinates", "unreadable_feature",
// "source_mismatch"; "ok".
const char* FaultName(Fault fault);

// True for the faults of the installation (a grid missing or damaged), not
// of the data converted.
bool IsSetupFault(Fault fault);

// The bare file name of a grid ("EGG97_QGRJ.GRD"), or "" for none.
const char* GridFileName(GridId grid);

// The path of `grid` in `folder`: folder + "/" + its file name.
std::string GridPathIn(const std::string& folder, GridId grid);

// The text the conversions have always printed for an outcome whose grids
// lie in `gridFolder`, exactly: the grid readers' English messages without a
// line break (the quasi-geoid named by its bare file name, a plane grid by
// its path), "Eroare: Date invalide pentru TMzn" with its line break, the
// system's description of a damaged grid; "" for the faults whose line the
// caller writes itself (a result that is not a finite number, a pair).
std::string PrintedText(const Outcome& outcome, const std::string& gridFolder);

// The same for a plane grid lookup named by `label` (a path as given).
std::string GridFaultText(Fault fault, const std::string& label);

// A short English sentence for programs (the server's "error" beside its
// "code", the library's messages): "outside the grid ETRS89_...GRD", ...
std::string FaultSentence(const Outcome& outcome);

}  // namespace krestel
