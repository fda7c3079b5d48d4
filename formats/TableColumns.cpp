/*
 * Finds the fields of a table that hold coordinates, turns its rows into points and puts converted
 * points back into those fields. FindCoordinateColumns runs first: it sends each layer without
 * geometry through ColumnsOfTable, which matches folded field names against one list and fills
 * that layer's CoordinateColumns or refuses. The caller may then set the decimal marks and
 * `decimalComma` in that entry. PointOfRow reads cells by these indices, and
 * SetConvertedCoordinates writes by indices of the output's fields. Refusals of a whole table go
 * to the stream passed in, those of one row through WriteMessageLine.
 */
#include "formats/TableColumns.h"

#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "common/Messages.h"

namespace krestel {

namespace {

// One role with its accepted names. RoleOfColumn takes the first match in list order, so a name
// must not fold to the same text under two roles.
struct RoleNames {
    ColumnRole role;
    const char* what;                // as the refusals name the role
    std::vector<const char*> names;  // as written; compared folded
};

// The one list of names: recognised by RoleOfColumn, shown by the refusals.
const std::vector<RoleNames>& Names()
{
    // Built on the first call, which the language makes safe between threads, and constant
    // afterwards.
    static const std::vector<RoleNames> names = {
        {ColumnRole::Easting, "easting or longitude",
         {"E", "Est", "East", "Easting", "Lon", "Long", "Longitude", "Longitudine", "Lng"}},
        {ColumnRole::Northing, "northing or latitude",
         {"N", "Nord", "North", "Northing", "Lat", "Latitude", "Latitudine"}},
        {ColumnRole::X, "X", {"X"}},
        {ColumnRole::Y, "Y", {"Y"}},
        {ColumnRole::Height, "height",
         {"Z", "H", "Height", "Elevation", "Altitude", "Altitudine", "Inaltime", "Cota"}},
    };
    return names;
}

// Lower case ASCII, blanks around dropped, the Romanian letters with
// diacritics (UTF-8, both forms of s and t comma) as their plain letters.
std::string Folded(const std::string& name)
{
    // Each letter here is two bytes. Capitals have entries of their own because tolower below
    // works on one byte at a time and cannot lower them.
    static const struct {
        const char* letter;
        char plain;
    } romanian[] = {{"\xC4\x83", 'a'}, {"\xC4\x82", 'a'}, {"\xC3\xA2", 'a'}, {"\xC3\x82", 'a'}, {"\xC3\xAE", 'i'},
                    {"\xC3\x8E", 'i'}, {"\xC8\x99", 's'}, {"\xC8\x98", 's'}, {"\xC5\x9F", 's'}, {"\xC5\x9E", 's'},
                    {"\xC8\x9B", 't'}, {"\xC8\x9A", 't'}, {"\xC5\xA3", 't'}, {"\xC5\xA2", 't'}};
    // For an empty or blank name both searches give npos; the loop tests `first` for that, since
    // `n <= last` alone would let it run. The result is then empty and matches no role.
    const std::size_t first = name.find_first_not_of(" \t");
    const std::size_t last = name.find_last_not_of(" \t");
    std::string folded;
    for (std::size_t n = first; first != std::string::npos && n <= last; ++n) {
        bool matched = false;
        // On the last byte compare sees one byte only, so half a letter never matches and nothing
        // is read past the end. A match steps `n` over the second byte: " Cotă " gives "cota".
        for (const auto& r : romanian)
            if (name.compare(n, 2, r.letter) == 0) {
                folded += r.plain;
                ++n;
                matched = true;
                break;
            }
        if (!matched)
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
    }
    return folded;
}

// The names taken, for a refusal: "easting or longitude E, Est, ...; ...".
std::string NamesTaken()
{
    std::string text;
    for (const RoleNames& role : Names()) {
        if (role.role == ColumnRole::Y)
            continue;  // with X
        text += text.empty() ? "" : "; ";
        // X and Y share one entry, because either name gives an axis only together with the system
        // and the order.
        if (role.role == ColumnRole::X) {
            text += "X and Y";
            continue;
        }
        text += std::string(role.what) + " ";
        for (std::size_t n = 0; n < role.names.size(); ++n)
            text += (n > 0 ? ", " : "") + std::string(role.names[n]);
    }
    return text;
}

// Lists at most 20 names, so that a wide table does not flood the message: 25 fields give the
// first 20, then ", ... (25 in all)".
std::string ColumnsOf(const OGRFeatureDefn& defn)
{
    constexpr int shown = 20;
    std::string text;
    for (int n = 0; n < defn.GetFieldCount() && n < shown; ++n)
        text += (n > 0 ? ", " : "") + std::string(defn.GetFieldDefn(n)->GetNameRef());
    if (defn.GetFieldCount() > shown)
        text += ", ... (" + std::to_string(defn.GetFieldCount()) + " in all)";
    return text.empty() ? "none" : text;
}

// The columns of one table, each field by its role; X and Y resolved by
// the system and the order. 0, or the status of a refusal after its line.
int ColumnsOfTable(OGRLayer& layer, const std::string& where, bool severalLayers, bool besideGeometries,
                   System source, AxisOrder order, CoordinateColumns& columns, Fault& fault, std::ostream& messages)
{
    const OGRFeatureDefn& defn = *layer.GetLayerDefn();
    const bool geographic = Describe(source).geographic;
    // Every match is kept, not just the first, so that two columns for one axis can be refused
    // instead of one being picked silently.
    std::vector<int> easting, northing, height;
    bool xOrY = false;
    for (int n = 0; n < defn.GetFieldCount(); ++n) {
        ColumnRole role = RoleOfColumn(defn.GetFieldDefn(n)->GetNameRef());
        if (role == ColumnRole::X || role == ColumnRole::Y) {
            xOrY = true;
            // In a plane system with NorthingFirst this is false, so X becomes the northing and Y
            // the easting. In a geographic system the order has no effect. An unstated order in a
            // plane system passes as X east here, but is refused below before the lists are used.
            const bool xIsEasting = geographic || order != AxisOrder::NorthingFirst;
            role = (role == ColumnRole::X) == xIsEasting ? ColumnRole::Easting : ColumnRole::Northing;
        }
        if (role == ColumnRole::Easting)
            easting.push_back(n);
        else if (role == ColumnRole::Northing)
            northing.push_back(n);
        else if (role == ColumnRole::Height)
            height.push_back(n);
    }
    const std::string layerText = where + "layer " + layer.GetName();
    // Tested before duplicates and missing columns, as the lists rest on an assumed order until
    // this passes. One column X or Y is enough to need the order, even in a table beside layers
    // with geometries.
    if (xOrY && !geographic && order == AxisOrder::Unstated) {
        messages << "krestel: " << (severalLayers ? layerText + ": " : where) << "columns X and Y in "
                 << SystemText(source)
                 << ": say which is the northing: --ne (X north, Y east, as surveyors write) or --en (X east, "
                    "Y north); nothing written\n";
        fault = Fault::AxisOrderUnstated;
        return 2;
    }
    const auto name = [&defn](int field) { return std::string(defn.GetFieldDefn(field)->GetNameRef()); };
    // The loop goes over the addresses of the lists, so the message can tell the axis by comparing
    // pointers. In ETRS89 a table with both "Lon" and "X" ends here, since both became eastings.
    for (const auto* axis : {&easting, &northing, &height})
        if (axis->size() > 1) {
            messages << "krestel: " << layerText << ": columns " << name((*axis)[0]) << " and " << name((*axis)[1])
                     << " both give the "
                     << (axis == &easting ? "easting" : axis == &northing ? "northing" : "height")
                     << "; nothing written (rename one of them)\n";
            fault = Fault::NoCoordinates;
            return 1;
        }
    // An attribute table beside layers with geometries (a GeoPackage's
    // lookup table) has nothing to convert and is copied as it is.
    if (easting.empty() && northing.empty() && height.empty() && besideGeometries)
        return 0;
    // A height column alone also ends here, even beside layers with geometries: such a table has a
    // coordinate column, so it does not pass as an attribute table.
    if (easting.empty() || northing.empty()) {
        messages << "krestel: " << layerText << " has ";
        if (!easting.empty() || !northing.empty())
            messages << "the " << (easting.empty() ? "northing column " + name(northing[0]) + " but no easting"
                                                   : "easting column " + name(easting[0]) + " but no northing")
                     << " column";
        else
            messages << "no coordinate columns";
        messages << " (its columns: " << ColumnsOf(defn) << "); Krestel takes (any letter case) " << NamesTaken()
                 << "; nothing written" << (severalLayers ? "; --layer NAME picks layers" : "") << '\n';
        fault = Fault::NoCoordinates;
        return 1;
    }
    // Easting and northing are set together or not at all, which is why Found() can test the
    // easting alone. The marks and `decimalComma` go back to their defaults, so they must be set
    // after this.
    columns = {easting[0], northing[0], height.empty() ? -1 : height[0]};
    return 0;
}

// A cell's text without the blanks around it; empty for a null cell.
std::string CellText(const OGRFeature& row, int field)
{
    if (!row.IsFieldSetAndNotNull(field))
        return "";
    const std::string text = row.GetFieldAsString(field);
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A cell's number: a numeric field's value, or a text that is one finite
// decimal number (a decimal point, C locale; or a decimal comma where
// `decimalComma`) and nothing else; false for an empty cell.
bool CellNumber(const OGRFeature& row, int field, bool decimalComma, double& value)
{
    const OGRFieldType type = row.GetFieldDefnRef(field)->GetType();
    // `value` means something only when the result is true; it may have been written before a
    // false.
    if (!row.IsFieldSetAndNotNull(field))
        return false;
    if (type == OFTReal || type == OFTInteger || type == OFTInteger64) {
        value = row.GetFieldAsDouble(field);
        return std::isfinite(value);
    }
    std::string text = CellText(row, field);
    // With a decimal comma "1,50" becomes "1.50" and is read as 1.5. "1.234,5" becomes "1.234.5",
    // where parsing stops at the second point, so the cell is refused rather than misread.
    if (decimalComma)
        std::replace(text.begin(), text.end(), ',', '.');
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // The parse must end at the last character, so "12 m" fails. from_chars also takes "inf" and
    // "nan", hence the test for a finite value.
    return !text.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

}  // namespace

std::string SystemText(System system)
{
    return std::string(Describe(system).name) + " (EPSG:" + std::to_string(Describe(system).epsg) + ")";
}

ColumnRole RoleOfColumn(const std::string& name)
{
    // The whole folded name must match: " EASTING " is an easting, "Easting (m)" is no role.
    const std::string folded = Folded(name);
    for (const RoleNames& role : Names())
        for (const char* taken : role.names)
            if (folded == Folded(taken))
                return role.role;
    return ColumnRole::None;
}

int FindCoordinateColumns(const std::string& input, const std::vector<OGRLayer*>& layers, System source,
                          AxisOrder order, bool orderMayGoUnused, std::vector<CoordinateColumns>& columns,
                          Fault& fault, std::ostream& messages)
{
    // One entry a layer at the same index, so callers can look up a layer's columns by its
    // position in `layers`.
    columns.assign(layers.size(), CoordinateColumns{});
    const auto hasGeometries = [](OGRLayer* layer) { return layer->GetLayerDefn()->GetGeomFieldCount() > 0; };
    // Looks at the layers passed in, not at the whole input: an attribute table picked without a
    // layer with geometries is refused for having no coordinates.
    const bool besideGeometries = std::any_of(layers.begin(), layers.end(), hasGeometries);
    bool tables = false;
    for (std::size_t n = 0; n < layers.size(); ++n) {
        if (hasGeometries(layers[n]))
            continue;
        tables = true;
        // The first refused table ends the search, with `fault` already set; entries of later
        // layers are still empty.
        if (const int status = ColumnsOfTable(*layers[n], input + ": ", layers.size() > 1, besideGeometries, source,
                                              order, columns[n], fault, messages))
            return status;
    }
    // An attribute table counts as a table here, though the order has no effect on it. `fault` is
    // left as the caller set it.
    if (order != AxisOrder::Unstated && !tables && !orderMayGoUnused) {
        messages << "krestel: " << input << ": --ne and --en apply to tables with coordinate columns (CSV, XLSX, "
                 << "ODS); the layers of this input have geometries of their own, read as the format stores them\n";
        return 2;
    }
    return 0;
}

// Needs `columns` with Found() true, since the easting and northing indices are used without a
// test.
bool PointOfRow(const OGRFeature& row, const CoordinateColumns& columns, const std::string& layerName,
                std::unique_ptr<OGRGeometry>& point)
{
    const std::string where = "krestel: layer " + layerName + " feature " + std::to_string(row.GetFID()) + ": ";
    const auto name = [&row](int field) { return std::string(row.GetFieldDefnRef(field)->GetNameRef()); };
    // Judged by the cell's text, so null cells and cells of blanks count as empty alike, whatever
    // the field's type.
    const bool noPlace = CellText(row, columns.easting).empty() && CellText(row, columns.northing).empty();
    const bool noHeight = columns.height < 0 || CellText(row, columns.height).empty();
    if (noPlace && !noHeight) {
        WriteMessageLine(where + "column " + name(columns.height) + " holds a height but " + name(columns.easting) +
                         " and " + name(columns.northing) + " are empty");
        return false;
    }
    // Any height was refused above, so the whole place is empty here. The reset clears a point the
    // caller may still hold from another row.
    if (noPlace) {
        point.reset();
        return true;
    }
    double xyz[3] = {0, 0, 0};
    const int fields[3] = {columns.easting, columns.northing, noHeight ? -1 : columns.height};
    for (int n = 0; n < 3; ++n) {
        // An index of -1 skips the height and leaves its 0 in `xyz`, which the 2D point below does
        // not use.
        if (fields[n] < 0 || CellNumber(row, fields[n], columns.decimalComma, xyz[n]))
            continue;
        const std::string text = CellText(row, fields[n]);
        // An empty height has index -1 and never gets here, so for an empty cell `n` is 0 or 1 and
        // this names the opposite axis.
        const int other = n == 0 ? fields[1] : fields[0];  // an empty cell is the easting's or the northing's
        WriteMessageLine(where + "column " + name(fields[n]) +
                         (text.empty() ? " is empty, " + name(other) + " is not"
                                       : " holds \"" + text + "\", not a number"));
        return false;
    }
    // The constructor with two arguments makes a 2D point; passing 0 as a height would make it 3D
    // and claim a height the row does not have.
    point.reset(noHeight ? new OGRPoint(xyz[0], xyz[1]) : new OGRPoint(xyz[0], xyz[1], xyz[2]));
    return true;
}

std::string ConvertedColumnName(const std::string& name, ColumnRole role, bool eastingColumn, System source,
                                System target)
{
    // From a plane system into ETRS89 an easting column "X" becomes "Lon"; between two plane
    // systems it stays "X". `eastingColumn` is separate from `role` because role X does not tell
    // the axis.
    const bool geographic = Describe(target).geographic;
    if (role == ColumnRole::Height || geographic == Describe(source).geographic)
        return name;
    return eastingColumn ? (geographic ? "Lon" : "E") : (geographic ? "Lat" : "N");
}

void SetConvertedCoordinates(const OGRGeometry* point, const CoordinateColumns& columns, OGRFeature& row)
{
    if (!point)
        return;
    // toPoint is a plain downcast, so the geometry must be a point, as PointOfRow makes it.
    const OGRPoint& p = *point->toPoint();
    const auto set = [&row](int field, double value, char mark) {
        if (row.GetFieldDefnRef(field)->GetType() != OFTString)
            return row.SetField(field, value);
        // The shortest text of a double takes at most 24 characters, so the buffer always holds it
        // and the error code needs no test.
        char text[32];
        char* const end = std::to_chars(text, text + sizeof text, value).ptr;
        // to_chars writes a point in any locale; with the mark ',' the text "500123.25" becomes
        // "500123,25".
        std::replace(text, end, '.', mark);
        row.SetField(field, std::string(text, end).c_str());
    };
    set(columns.easting, p.getX(), columns.eastingMark);
    set(columns.northing, p.getY(), columns.northingMark);
    // A 2D point comes from a row with an empty height cell, which is left as it is instead of
    // getting a 0.
    if (columns.height >= 0 && p.Is3D())
        set(columns.height, p.getZ(), columns.heightMark);
}

}  // namespace krestel
