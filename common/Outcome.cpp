/*
 * Turns a fault code, or an outcome with its grid and detail, into text. Two catalogues stand side
 * by side: PrintedText gives the messages the conversions print, handing grid faults to
 * GridFaultText under a label made of the folder and file name, while FaultSentence words the same
 * outcome for programs. Both take the grid's name from GridFileName. The functions share no state;
 * their results rest on the arguments and the file name constants alone.
 */
#include "common/Outcome.h"

#include "common/Date.h"

namespace krestel {

// The switch has no default, so a compiler that warns of unhandled enumerators points at a code
// added without a name; a number outside the enumeration gives "unknown".
const char* FaultName(Fault fault)
{
    switch (fault) {
    case Fault::None: return "ok";
    case Fault::OutsideGrid: return "outside_grid";
    case Fault::OutsideCountry: return "outside_country";
    case Fault::GridMissing: return "grid_missing";
    case Fault::GridDamaged: return "grid_damaged";
    case Fault::OutsideTmZone: return "outside_tm_zone";
    case Fault::InvalidPair: return "invalid_pair";
    case Fault::NotFinite: return "not_finite";
    case Fault::CannotWrite: return "cannot_write";
    case Fault::AxisOrderUnstated: return "axis_order_unstated";
    case Fault::NoCoordinates: return "no_coordinates";
    case Fault::UnreadableFeature: return "unreadable_feature";
    case Fault::SourceMismatch: return "source_mismatch";
    }
    return "unknown";
}

bool IsSetupFault(Fault fault)
{
    return fault == Fault::GridMissing || fault == Fault::GridDamaged;
}

const char* GridFileName(GridId grid)
{
    switch (grid) {
    case GridId::Quasigeoid: return QuasigeoidGridName;
    case GridId::Stereo70: return Stereo70GridName;
    case GridId::Stereo30: return Stereo30GridName;
    case GridId::None: break;
    }
    return "";
}

std::string GridPathIn(const std::string& folder, GridId grid)
{
    // GridId::None has an empty file name, so the path is then the folder with a bare slash after
    // it.
    return folder + "/" + GridFileName(grid);
}

std::string GridFaultText(Fault fault, const std::string& label)
{
    switch (fault) {
    case Fault::GridMissing: return "I/O " + label + " File Error!";
    case Fault::GridDamaged: return "Error: Invalid grid header of " + label + "!";
    case Fault::OutsideGrid: return "Error: Outside bounding box of " + label + "!";
    case Fault::OutsideCountry: return "Error: Outside of country border!";
    // A fault with no line of its own ends here, None included, and PrintedText passes the empty
    // string on.
    default: return "";
    }
}

std::string PrintedText(const Outcome& outcome, const std::string& gridFolder)
{
    // Tested first because a failed reading also carries GridDamaged: further down it would be
    // printed as an invalid header, the text meant for a damaged grid whose detail is empty.
    if (outcome.failedReading())
        return outcome.detail;
    if (outcome.fault == Fault::OutsideTmZone)
        return "Eroare: Date invalide pentru TMzn\n";
    // The quasi-geoid's messages name its bare file, a plane grid's its path.
    const std::string label = outcome.grid == GridId::Quasigeoid ? std::string(QuasigeoidGridName)
                                                                   : GridPathIn(gridFolder, outcome.grid);
    return GridFaultText(outcome.fault, label);
}

std::string FaultSentence(const Outcome& outcome)
{
    const std::string grid = GridFileName(outcome.grid);
    switch (outcome.fault) {
    case Fault::None: return "";
    case Fault::OutsideGrid: return "outside the grid " + grid;
    case Fault::OutsideCountry: return "outside the country's area (no-data nodes of the grid " + grid + ")";
    case Fault::GridMissing: return "the grid file " + grid + " cannot be opened";
    case Fault::GridDamaged:
        return outcome.detail.empty() ? "the header of the grid file " + grid + " describes no grid"
                                      : "the grid file " + grid + " is damaged: " + outcome.detail;
    case Fault::OutsideTmZone: return "outside the range of the Transverse Mercator zone";
    case Fault::InvalidPair: return "no transformation between the two systems";
    case Fault::NotFinite: return "not a finite number";
    case Fault::CannotWrite: return "the output cannot be written";
    case Fault::AxisOrderUnstated:
        return "columns X and Y in a plane system: say which is the northing (--ne: X north, Y east; --en: X "
               "east, Y north)";
    case Fault::NoCoordinates: return "no coordinate columns found";
    case Fault::UnreadableFeature: return "a feature that cannot be read whole (a damaged record)";
    case Fault::SourceMismatch: return "the file is in another system than the source chosen";
    }
    return "";
}

}  // namespace krestel
