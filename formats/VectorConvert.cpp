#include "formats/VectorConvert.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <libpq-fe.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "common/Date.h"
#include "common/Messages.h"
#include "conversion/Distributor.h"
#include "formats/GdalErrors.h"
#include "formats/SpatialReference.h"
#include "formats/TableColumns.h"
#include "geodesy/GridFile.h"
#include "output/FileNames.h"
#include "output/JobStop.h"
#include "output/OutputFiles.h"
#include "parallel/Cores.h"
#include "parallel/OrderedBatches.h"

namespace krestel {

namespace {

namespace fs = std::filesystem;

// Every vertex through the dispatcher, as the shapefile job sends it: X and
// Y by the case, Z converted when the geometry has Z (the heights flag of a
// Z shape type), M left alone. Remembers the first vertex that failed.
class DispatcherTransformation final : public OGRCoordinateTransformation {
public:
    DispatcherTransformation(const GridContext& grids, const Transformation& transformation,
                             OGRSpatialReference* target, std::atomic<Fault>* vertexFault)
        : grids_(&grids), transformation_(&transformation), target_(target), vertexFault_(vertexFault) {}

    // Before each geometry: whether it has Z; vertices are counted anew.
    void StartGeometry(bool hasZ)
    {
        heightsFlag_ = HeightsFlag(*transformation_, hasZ);
        vertex_ = 0;
        failedVertex_ = -1;
    }
    int failedVertex() const { return failedVertex_; }
    // The systems and the case it converts between.
    const Transformation& Pair() const { return *transformation_; }
    // The grids' faults win over the data's: they say what to mend first.
    void NoteFault(Fault fault) const
    {
        if (!vertexFault_)
            return;
        Fault none = Fault::None;
        if (IsSetupFault(fault))
            vertexFault_->store(fault);
        else
            vertexFault_->compare_exchange_strong(none, fault);
    }

    OGRSpatialReference* GetSourceCS() override { return nullptr; }
    OGRSpatialReference* GetTargetCS() override { return target_; }
    OGRCoordinateTransformation* Clone() const override { return new DispatcherTransformation(*this); }
    OGRCoordinateTransformation* GetInverse() const override { return nullptr; }

    int Transform(int count, double* x, double* y, double* z, double*, int* success) override
    {
        const int heightsFlag = z ? heightsFlag_ : 0;
        for (int n = 0; n < count; ++n, ++vertex_) {
            double first, second, third;
            Outcome outcome = ConvertVertex(*grids_, *transformation_, heightsFlag, x[n], y[n], z ? z[n] : 0.0,
                                            first, second, third);
            PrintOutcome(outcome, grids_->folder());
            if (outcome.ok() && !WritableOutputs(first, second, third, heightsFlag))
                outcome.fault = Fault::NotFinite;
            if (!outcome.ok()) {
                NoteFault(outcome.fault);
                failedVertex_ = vertex_;
                if (success)
                    std::fill(success + n, success + count, FALSE);
                return FALSE;
            }
            OutputsAsXY(*transformation_, first, second, x[n], y[n]);
            if (heightsFlag == 1)
                z[n] = third;
            if (success)
                success[n] = TRUE;
        }
        return TRUE;
    }

private:
    const GridContext* grids_;
    const Transformation* transformation_;
    OGRSpatialReference* target_;
    std::atomic<Fault>* vertexFault_;
    int heightsFlag_ = 0;
    int vertex_ = 0;
    int failedVertex_ = -1;
};

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// The driver ogr2ogr would take for an output with this extension.
GDALDriver* DriverForExtension(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    if (extension.empty())
        return nullptr;
    extension = extension.substr(1);
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    static const struct {
        const char* extension;
        const char* driver;
    } preferred[] = {{"gpkg", "GPKG"},      {"geojson", "GeoJSON"}, {"json", "GeoJSON"}, {"dxf", "DXF"},
                     {"csv", "CSV"},        {"fgb", "FlatGeobuf"},  {"shp", "ESRI Shapefile"},
                     {"gml", "GML"},        {"kml", "KML"},         {"sqlite", "SQLite"}};
    for (const auto& p : preferred)
        if (extension == p.extension)
            return GetGDALDriverManager()->GetDriverByName(p.driver);
    return nullptr;
}

// A PostgreSQL/PostGIS connection string as GDAL takes it ("PG:dbname=...").
bool IsDatabaseConnection(const std::string& name)
{
    return name.size() >= 3 && EQUALN(name.c_str(), "PG:", 3);
}

bool IsDatabaseDriver(GDALDriver* driver)
{
    return EQUAL(driver->GetDescription(), "PostgreSQL");
}

// GDAL's own options of a PostgreSQL connection, which libpq does not know.
bool IsGdalOption(const std::string& word)
{
    for (const char* option : {"schemas=", "active_schema=", "tables="})
        if (word.rfind(option, 0) == 0)
            return true;
    return false;
}

// A connection string that carries a password in the clear, as libpq reads
// it: "password=..." among its words, or the password of a URI
// (postgresql://user:secret@host/db). A string libpq cannot read is taken
// to carry one: it is never shown or passed on.
bool HoldsAPassword(const std::string& name)
{
    if (!IsDatabaseConnection(name))
        return false;
    std::string conninfo = name.substr(3);
    if (conninfo.find("://") == std::string::npos) {
        std::istringstream words(conninfo);
        std::string word;
        conninfo.clear();
        while (words >> word)
            if (!IsGdalOption(word))
                conninfo += (conninfo.empty() ? "" : " ") + word;
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    if (!options)
        return true;
    bool password = false;
    for (const PQconninfoOption* option = options; option->keyword; ++option)
        password = password || (std::string(option->keyword) == "password" && option->val && *option->val);
    PQconninfoFree(options);
    return password;
}

bool WritesVectors(GDALDriver* driver)
{
    return driver && driver->GetMetadataItem(GDAL_DCAP_VECTOR) && driver->GetMetadataItem(GDAL_DCAP_CREATE);
}

// A CSV input's geometry comes from a WKT column, which is then not copied
// a second time as an attribute; a CSV without one is a table, whose points
// come from its coordinate columns as in any format (TableColumns).
const char* const CsvOpenOptions[] = {"GEOM_POSSIBLE_NAMES=WKT,geometry,geom,the_geom", "KEEP_GEOM_COLUMNS=NO",
                                      "AUTODETECT_TYPE=YES", nullptr};

// The texts as GDAL's null-ended lists take them.
std::vector<const char*> NullEnded(const std::vector<std::string>& texts, const char* const* more = nullptr)
{
    std::vector<const char*> list;
    for (const std::string& text : texts)
        list.push_back(text.c_str());
    for (; more && *more; ++more)
        list.push_back(*more);
    list.push_back(nullptr);
    return list;
}

Dataset OpenInput(const VectorConversion& request)
{
    const unsigned flags = GDAL_OF_VECTOR | GDAL_OF_READONLY;
    const std::vector<const char*> allowed = NullEnded(request.inputDrivers);
    const char* const* allowedDrivers = request.inputDrivers.empty() ? nullptr : allowed.data();
    const std::vector<const char*> options = NullEnded(request.inputOptions);
    Dataset dataset(GDALDataset::Open(request.input.c_str(), flags, allowedDrivers, options.data()));
    if (dataset && dataset->GetDriver() && EQUAL(dataset->GetDriver()->GetDescription(), "CSV")) {
        const std::vector<const char*> csvOptions = NullEnded(request.inputOptions, CsvOpenOptions);
        dataset.reset(GDALDataset::Open(request.input.c_str(), flags, allowedDrivers, csvOptions.data()));
    }
    return dataset;
}

// Layer creation options that keep the geometry readable in the format: a
// CSV carries points as X, Y(, Z) columns and other geometries as WKT.
std::vector<const char*> LayerOptions(GDALDriver* driver, OGRwkbGeometryType type)
{
    std::vector<const char*> options;
    if (EQUAL(driver->GetDescription(), "CSV")) {
        const bool point = wkbFlatten(type) == wkbPoint;
        options.push_back(!point ? "GEOMETRY=AS_WKT" : OGR_GT_HasZ(type) ? "GEOMETRY=AS_XYZ" : "GEOMETRY=AS_XY");
    }
    options.push_back(nullptr);
    return options;
}

// A shapefile tells holes from outer rings by their turn: outer rings
// clockwise, holes counter-clockwise. The rings are set so before writing,
// and the driver is told not to guess them again (it takes a hole whose Z
// varies for an island).
void OrientRingsForShapefile(OGRGeometry& geometry)
{
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (type == wkbPolygon) {
        auto& polygon = *geometry.toPolygon();
        for (int n = 0; n <= polygon.getNumInteriorRings(); ++n) {
            OGRLinearRing* ring = n == 0 ? polygon.getExteriorRing() : polygon.getInteriorRing(n - 1);
            if (ring && ring->getNumPoints() > 2 && (ring->isClockwise() != 0) != (n == 0))
                ring->reverseWindingOrder();
        }
    } else if (type == wkbMultiPolygon || type == wkbGeometryCollection) {
        auto& collection = *geometry.toGeometryCollection();
        for (int n = 0; n < collection.getNumGeometries(); ++n)
            OrientRingsForShapefile(*collection.getGeometryRef(n));
    }
}

bool IsShapefileDriver(GDALDriver* driver)
{
    return EQUAL(driver->GetDescription(), "ESRI Shapefile");
}

// Formats that hold only WGS 84 longitude and latitude: GDAL would move
// other coordinates there by its own generic transformation.
bool HoldsOnlyLongitudeLatitude(GDALDriver* driver)
{
    for (const char* name : {"KML", "LIBKML", "GPX"})
        if (EQUAL(driver->GetDescription(), name))
            return true;
    return false;
}

std::string LastGdalError()
{
    const std::string text = CPLGetLastErrorMsg();
    return text.empty() ? "" : ": " + text;
}

// Converts one geometry in place; false after the failing vertex's line.
bool ConvertGeometry(OGRGeometry& geometry, GDALDriver* driver, DispatcherTransformation& transformation,
                     const std::string& layerName, const OGRFeature& feature)
{
    // An empty geometry has no vertex to convert (GDAL would hand over NaN).
    if (geometry.IsEmpty())
        return true;
    transformation.StartGeometry(geometry.Is3D());
    if (geometry.transform(&transformation) != OGRERR_NONE) {
        WriteMessageLine("Eroare: nu se poate transforma layer " + layerName + " feature " +
                         std::to_string(feature.GetFID()) + " vertice " + std::to_string(transformation.failedVertex()));
        return false;
    }
    if (IsShapefileDriver(driver))
        OrientRingsForShapefile(geometry);
    return true;
}

// The output layer of one input layer, and how features go from one to the
// other.
struct LayerCopy {
    OGRLayer* in;
    OGRLayer* out;
    GDALDriver* driver;
    std::vector<int> fieldMap;  // output field of each input field, -1 for none
    int geometries;             // geometry columns carried over
    std::string name;
    OGRwkbGeometryType promotedTo;  // the multi type single geometries become, or wkbUnknown
    CoordinateColumns columns;      // a table's: its points are made of them
    CoordinateColumns intoColumns;  // a table into a table: the output fields its points go back to
    Fault* inputFault = nullptr;    // set to unreadable_feature by a feature read damaged
};

// A shapefile's polyline and polygon layers are declared LineString or
// Polygon but hold multi-part shapes as well. FlatGeobuf keeps one type a
// layer and refuses the others: it gets the multi type, and the single
// shapes are promoted to it. wkbUnknown for every other layer.
OGRwkbGeometryType PromotedType(OGRLayer& in, bool fromShapefile, GDALDriver* driver)
{
    const OGRwkbGeometryType type = in.GetGeomType();
    const bool singleParts = wkbFlatten(type) == wkbLineString || wkbFlatten(type) == wkbPolygon;
    return fromShapefile && singleParts && EQUAL(driver->GetDescription(), "FlatGeobuf") ? OGR_GT_GetCollection(type)
                                                                                          : wkbUnknown;
}

// Formats that hold tables of text: a table converted into one stays a
// table with its columns where they were.
bool KeepsTableColumns(GDALDriver* driver)
{
    return EQUAL(driver->GetDescription(), "CSV");
}

// The output name of a table's coordinate column.
std::string ConvertedName(const OGRFieldDefn& in, int field, const CoordinateColumns& columns,
                          const Transformation& transformation)
{
    const ColumnRole role = field == columns.height ? ColumnRole::Height : ColumnRole::Easting;
    return ConvertedColumnName(in.GetNameRef(), role, field == columns.easting, transformation.source,
                               transformation.target);
}

// The input's fields on the output layer, with where each went.
std::vector<int> CreateFields(OGRFeatureDefn& inDefn, const CoordinateColumns& columns, bool inPlace,
                              const Transformation& transformation, OGRLayer& layer, CoordinateColumns& outColumns)
{
    std::vector<int> fieldMap(static_cast<std::size_t>(inDefn.GetFieldCount()), -1);
    for (int n = 0; n < inDefn.GetFieldCount(); ++n) {
        OGRFieldDefn* field = inDefn.GetFieldDefn(n);
        if (columns.Has(n) && !inPlace)
            continue;  // the point column holds it
        // Text, so that each number is written as the shortest text of its double.
        OGRFieldDefn coordinate(ConvertedName(*field, n, columns, transformation).c_str(), OFTString);
        if (layer.CreateField(columns.Has(n) ? &coordinate : field, TRUE) != OGRERR_NONE)
            continue;
        const int at = layer.GetLayerDefn()->GetFieldCount() - 1;
        fieldMap[static_cast<std::size_t>(n)] = at;
        if (n == columns.easting)
            outColumns.easting = at;
        else if (n == columns.northing)
            outColumns.northing = at;
        else if (n == columns.height)
            outColumns.height = at;
    }
    return fieldMap;
}

// Creates the output layer with the input's fields and geometry columns (a
// table: a point column instead of its coordinate columns, or the same
// columns in a table format); false after a line.
bool CreateOutputLayer(OGRLayer& in, const std::string& name, bool fromShapefile, const CoordinateColumns& columns,
                       GDALDataset& out, GDALDriver* driver, OGRSpatialReference& target,
                       const Transformation& transformation, std::ostream& messages, LayerCopy& copy)
{
    const bool inPlace = columns.Found() && KeepsTableColumns(driver);
    const OGRwkbGeometryType promotedTo = PromotedType(in, fromShapefile, driver);
    const OGRwkbGeometryType type = promotedTo != wkbUnknown ? promotedTo
                                    : inPlace                ? wkbNone
                                    : columns.Found()        ? columns.PointType()
                                                             : in.GetGeomType();
    // The numbers of a table written as text stay unquoted, as they came.
    const std::vector<const char*> options =
        inPlace ? std::vector<const char*>{"STRING_QUOTING=IF_NEEDED", nullptr} : LayerOptions(driver, type);
    OGRLayer* layer = out.CreateLayer(name.c_str(), &target, type, const_cast<char**>(options.data()));
    if (!layer) {
        messages << "krestel: cannot create layer " << name << LastGdalError() << '\n';
        return false;
    }
    OGRFeatureDefn* inDefn = in.GetLayerDefn();
    CoordinateColumns outColumns;
    std::vector<int> fieldMap = CreateFields(*inDefn, columns, inPlace, transformation, *layer, outColumns);
    // Further geometry columns (where the format has them), in the target system too.
    for (int g = 1; g < inDefn->GetGeomFieldCount(); ++g) {
        OGRGeomFieldDefn field(inDefn->GetGeomFieldDefn(g));
        field.SetSpatialRef(&target);
        if (layer->CreateGeomField(&field, TRUE) != OGRERR_NONE) {
            messages << "krestel: " << driver->GetDescription() << " cannot hold the geometry column "
                     << field.GetNameRef() << " of layer " << in.GetName() << '\n';
            return false;
        }
    }
    const int geometries = columns.Found() ? 1 : std::min(inDefn->GetGeomFieldCount(),
                                                          layer->GetLayerDefn()->GetGeomFieldCount());
    copy = {&in, layer, driver, std::move(fieldMap), geometries, in.GetName(), promotedTo, columns,
            inPlace ? outColumns : CoordinateColumns{}};
    return true;
}

// One feature on its way: as read, with its geometries taken out of it to be
// converted in place and handed to the feature written (no copy is made).
struct FeatureInFlight {
    OGRFeatureUniquePtr feature;
    std::vector<std::unique_ptr<OGRGeometry>> geometries;
    bool converted = false;
    std::size_t printedEnd = 0;  // where its messages end in its batch's
    std::string unreadable;      // the line of a feature read damaged
};

// The next feature of the layer, or the line that says it could not be
// read. A reader that reports an error or a warning on a feature (a damaged
// record) hands over what it could read, often no geometry at all: that
// feature fails rather than being written without what it lost. A reader
// that fails before the end of the layer fails as well.
bool ReadNextFeature(const LayerCopy& copy, OGRFeatureUniquePtr& feature, std::string& unreadable)
{
    CPLErrorReset();
    feature.reset(copy.in->GetNextFeature());
    if (CPLGetLastErrorType() < CE_Warning)
        return static_cast<bool>(feature);
    unreadable = "Eroare: nu se poate citi layer " + copy.name +
                 (feature ? " feature " + std::to_string(feature->GetFID()) : std::string()) + ": " +
                 CPLGetLastErrorMsg();
    if (copy.inputFault)
        *copy.inputFault = Fault::UnreadableFeature;
    return true;
}

FeatureInFlight TakeGeometries(OGRFeatureUniquePtr feature, int geometries)
{
    FeatureInFlight f;
    for (int g = 0; g < geometries; ++g)
        f.geometries.emplace_back(feature->StealGeometry(g));
    f.feature = std::move(feature);
    return f;
}

// A table's row gets its point here. False after the line of the failing
// vertex or cell.
bool ConvertGeometries(FeatureInFlight& f, const LayerCopy& copy, DispatcherTransformation& transformation)
{
    if (copy.columns.Found() && !PointOfRow(*f.feature, copy.columns, copy.name, f.geometries[0]))
        return transformation.NoteFault(Fault::NotFinite), false;
    for (auto& geometry : f.geometries)
        if (geometry && !ConvertGeometry(*geometry, copy.driver, transformation, copy.name, *f.feature))
            return false;
    return true;
}

// Hands the converted geometries over to the feature written.
void SetGeometries(FeatureInFlight& f, const LayerCopy& copy, OGRFeature& converted)
{
    for (int g = 0; g < copy.geometries; ++g) {
        if (!f.geometries[g])
            continue;
        OGRGeometry* geometry = f.geometries[g].release();
        if (copy.promotedTo != wkbUnknown && g == 0 && geometry->getGeometryType() != copy.promotedTo)
            geometry = OGRGeometryFactory::forceTo(geometry, copy.promotedTo);
        converted.SetGeomFieldDirectly(g, geometry);
    }
}

// Writes the converted feature with the input's fields and id; false after
// a line.
bool WriteFeature(FeatureInFlight& f, const LayerCopy& copy, std::ostream& messages)
{
    OGRFeature converted(copy.out->GetLayerDefn());
    converted.SetFrom(f.feature.get(), copy.fieldMap.data(), TRUE);
    converted.SetFID(f.feature->GetFID());
    if (copy.intoColumns.Found())
        SetConvertedCoordinates(f.geometries[0].get(), copy.intoColumns, converted);
    else
        SetGeometries(f, copy, converted);
    if (copy.out->CreateFeature(&converted) != OGRERR_NONE) {
        messages << "krestel: cannot write feature " << f.feature->GetFID() << " of layer " << copy.name
                 << LastGdalError() << '\n';
        return false;
    }
    return true;
}

// The work of a run for a caller that shows progress: the features written
// of all the layers, then what comes after them (committing, closing the
// output, moving it into place), so the end comes when the output stands.
// A format that writes in a transaction does much of its writing when it
// commits: as much again as the features; others a tenth more.
class FeatureCounter {
public:
    FeatureCounter(const FeatureProgress& progress, const std::vector<OGRLayer*>& layers, bool inATransaction)
        : progress_(progress), count_(progress ? CountFeatures(layers) : 0),
          finishing_(inATransaction ? count_ + 1 : count_ / 10 + 1)
    {
        Report();
    }
    void Written()
    {
        ++done_;
        Report();
    }
    // `share` (0 to 1) of what comes after the features is done.
    void Finished(double share)
    {
        done_ = count_ + static_cast<std::int64_t>(std::llround(share * static_cast<double>(finishing_)));
        Report();
    }

private:
    static std::int64_t CountFeatures(const std::vector<OGRLayer*>& layers)
    {
        std::int64_t count = 0;
        for (OGRLayer* layer : layers)
            count += std::max<GIntBig>(layer->GetFeatureCount(TRUE), 0);
        return count;
    }
    void Report() const
    {
        if (progress_)
            progress_(done_, count_ + finishing_);
    }

    const FeatureProgress& progress_;
    std::int64_t count_;
    std::int64_t finishing_;
    std::int64_t done_ = 0;
};

// Copies the layer's features on the calling thread; false after the
// failing feature's lines.
bool CopyFeatures(const LayerCopy& copy, DispatcherTransformation& transformation, FeatureCounter& counter,
                  std::ostream& messages)
{
    copy.in->ResetReading();
    OGRFeatureUniquePtr feature;
    std::string unreadable;
    while (ReadNextFeature(copy, feature, unreadable)) {
        if (JobStopRequested())
            return false;
        if (!unreadable.empty())
            return WriteMessageLine(unreadable), false;
        FeatureInFlight f = TakeGeometries(std::move(feature), copy.geometries);
        if (!ConvertGeometries(f, copy, transformation) || !WriteFeature(f, copy, messages))
            return false;
        counter.Written();
    }
    return true;
}

struct FeatureBatch {
    std::vector<FeatureInFlight> features;
    std::string printed;  // what the conversions printed, feature after feature
};

constexpr std::size_t featuresPerBatch = 512;

// On a worker: converts the features in order up to the first that fails.
void ConvertFeatures(FeatureBatch& batch, const LayerCopy& copy, const DispatcherTransformation& prototype)
{
    const QuietGdalErrorsOnThisThread quiet;  // the vertex's line says what failed, on every thread
    DispatcherTransformation transformation(prototype);
    std::ostringstream printed;
    const ThreadMessageCapture capture(printed);
    for (FeatureInFlight& f : batch.features) {
        f.converted = f.unreadable.empty() && ConvertGeometries(f, copy, transformation);
        f.printedEnd = static_cast<std::size_t>(printed.tellp());
        if (!f.converted)
            break;
    }
    batch.printed = printed.str();
}

// CopyFeatures with the geometries converted on `threads` workers while this
// thread reads and writes: the same output and lines.
bool CopyFeaturesOnThreads(const LayerCopy& copy, const DispatcherTransformation& prototype, int threads,
                           FeatureCounter& counter, std::ostream& messages)
{
    OrderedBatches<FeatureBatch> workers(
        threads, [&copy, &prototype](FeatureBatch& batch) { ConvertFeatures(batch, copy, prototype); });
    copy.in->ResetReading();
    const auto read = [&copy](bool& ended) {
        FeatureBatch batch;
        OGRFeatureUniquePtr feature;
        std::string unreadable;
        while (batch.features.size() < featuresPerBatch) {
            if (!ReadNextFeature(copy, feature, unreadable)) {
                ended = true;
                break;
            }
            batch.features.push_back(
                unreadable.empty() ? TakeGeometries(std::move(feature), copy.geometries) : FeatureInFlight{});
            if (!unreadable.empty()) {  // the last feature read: the write stops at it
                batch.features.back().unreadable = unreadable;
                ended = true;
                break;
            }
        }
        return batch;
    };
    const auto write = [&](FeatureBatch& batch) {
        std::size_t printedFrom = 0;
        for (FeatureInFlight& f : batch.features) {
            if (JobStopRequested())
                return false;
            if (f.printedEnd > printedFrom)
                WriteMessage(batch.printed.substr(printedFrom, f.printedEnd - printedFrom));
            printedFrom = f.printedEnd;
            if (!f.unreadable.empty())
                WriteMessageLine(f.unreadable);
            if (!f.converted || !WriteFeature(f, copy, messages))
                return false;
            counter.Written();
        }
        return true;
    };
    return workers.ReadConvertWrite(read, write);
}

// Copies one layer; false after the failing feature's lines.
bool ConvertLayer(OGRLayer& in, const std::string& name, bool fromShapefile, const CoordinateColumns& columns,
                  GDALDataset& out, GDALDriver* driver, OGRSpatialReference& target,
                  DispatcherTransformation& transformation, int threads, FeatureCounter& counter,
                  std::ostream& messages, Fault* inputFault)
{
    LayerCopy copy;
    if (!CreateOutputLayer(in, name, fromShapefile, columns, out, driver, target, transformation.Pair(), messages, copy))
        return false;
    copy.inputFault = inputFault;
    return threads > 1 ? CopyFeaturesOnThreads(copy, transformation, threads, counter, messages)
                       : CopyFeatures(copy, transformation, counter, messages);
}

// A fresh folder beside `output` for the files of the new dataset.
std::string MakeTemporaryFolder(const std::string& output)
{
    std::string pattern = output + ".krestel-tmp-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : "";
}

// The files made in `folder`, each with where it goes under `destination`.
// A folder the driver made (a dataset of one file a layer) that already
// exists at the destination is entered: its files move one by one, and
// what else it holds stays.
void Moves(const fs::path& folder, const fs::path& destination, std::vector<std::pair<std::string, std::string>>& moves)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path target = destination / entry.path().filename();
        std::error_code error;
        if (entry.is_directory() && fs::is_directory(target, error))
            Moves(entry.path(), target, moves);
        else
            moves.emplace_back(entry.path().string(), target.string());
    }
}

// Removes the temporary folder and what is left in it, on every path.
struct TemporaryFolder {
    std::string path;
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
};

// One run of convert, as checked: what every way of writing needs.
struct Conversion {
    const VectorConversion& request;
    const Transformation& transformation;
    GDALDriver* driver;
    const std::vector<OGRLayer*>& layers;
    bool fromShapefile;  // the input is shapefiles
    OGRSpatialReference& target;
    std::ostream& messages;
    std::string oneLayerName;  // the output layer's name when one layer is converted
    bool intoDatabase;         // tables, not files, are named after the layers
    std::vector<CoordinateColumns> columns;  // of each layer, as FindCoordinateColumns found them

    const CoordinateColumns& ColumnsOf(OGRLayer* layer) const
    {
        return columns[static_cast<std::size_t>(std::find(layers.begin(), layers.end(), layer) - layers.begin())];
    }

    // The name of the output layer of `layer`; as one safe file name when
    // the driver may make a file of it (see NamesFiles), so a name from a
    // file or a request never steers where a file is written.
    std::string OutputName(OGRLayer* layer, bool namesFiles) const
    {
        const std::string name = layers.size() == 1 ? oneLayerName : layer->GetName();
        return namesFiles ? OnePathComponent(name) : name;
    }
};

// Whether the layers' names may become file names: in a folder of files
// (shapefiles, FlatGeobuf), and with every driver but those known to keep
// their layers inside their one file (CSV writes a file a layer beside its
// first).
bool NamesFiles(const Conversion& c, GDALDataset& output)
{
    if (c.intoDatabase)
        return false;
    std::error_code noFolder;
    if (fs::is_directory(output.GetDescription(), noFolder))
        return true;
    for (const char* oneFile : {"GPKG", "SQLite", "GML", "KML", "GeoJSON", "DXF", "FlatGeobuf", "ODS", "XLSX"})
        if (EQUAL(c.driver->GetDescription(), oneFile))
            return false;
    return true;
}

// Converts every layer into `output`; false after the failing feature's lines.
bool ConvertLayers(const Conversion& c, GDALDataset& output, FeatureCounter& counter)
{
    std::optional<GridContext> gridsOfTheRun;  // each grid read once, for every thread
    const GridContext& grids = c.request.grids ? *c.request.grids : gridsOfTheRun.emplace(WorkDir);
    DispatcherTransformation dispatcher(grids, c.transformation, &c.target, c.request.vertexFault);
    const bool namesFiles = NamesFiles(c, output);
    for (OGRLayer* layer : c.layers)
        if (!ConvertLayer(*layer, c.OutputName(layer, namesFiles), c.fromShapefile, c.ColumnsOf(layer), output,
                          c.driver, c.target, dispatcher,
                          ThreadsToUse(c.request.threads), counter, c.messages, c.request.inputFault))
            return false;
    return true;
}

// A file output: made in a temporary folder beside it and moved into place
// only on success.
int ConvertIntoFiles(const Conversion& c)
{
    const VectorConversion& request = c.request;
    std::ostream& messages = c.messages;
    std::error_code noFile;
    if (fs::equivalent(request.input, request.output, noFile)) {
        messages << "krestel: the output " << request.output << " is the input; nothing written\n";
        return 1;
    }
    const fs::path outputPath(request.output);
    std::optional<FeatureCounter> counter;  // made once the output tells whether it writes in a transaction
    TemporaryFolder temporary{MakeTemporaryFolder(request.output)};
    if (temporary.path.empty()) {
        messages << "Eroare: nu se poate crea " << request.output << '\n';
        return 1;
    }
    {
        const std::string made = (fs::path(temporary.path) / outputPath.filename()).string();
        Dataset output(c.driver->Create(made.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        if (!output) {
            messages << "Eroare: nu se poate crea " << request.output << LastGdalError() << '\n';
            return 1;
        }
        // Rings are oriented here (see OrientRingsForShapefile). Text formats
        // that write coordinates through GDAL's WKT formatting (CSV, GML, KML)
        // get 17 significant digits, which read back as the same doubles.
        CPLSetThreadLocalConfigOption("SHAPE_REWIND_ON_WRITE", IsShapefileDriver(c.driver) ? "NO" : nullptr);
        CPLSetThreadLocalConfigOption("OGR_WKT_PRECISION", "17");
        struct ForgetOptions {
            ~ForgetOptions()
            {
                CPLSetThreadLocalConfigOption("SHAPE_REWIND_ON_WRITE", nullptr);
                CPLSetThreadLocalConfigOption("OGR_WKT_PRECISION", nullptr);
            }
        } forgetOptions;
        const bool transaction = output->StartTransaction() == OGRERR_NONE;
        counter.emplace(request.progress, c.layers, transaction);
        if (!ConvertLayers(c, *output, *counter))
            return 1;
        if (transaction && output->CommitTransaction() != OGRERR_NONE) {
            messages << "Eroare: nu se poate scrie fisierul output" << LastGdalError() << '\n';
            return 1;
        }
        counter->Finished(0.5);
        // Closing writes what the driver still holds; a failure shows as an error.
        CPLErrorReset();
        output.reset();
        if (CPLGetLastErrorType() >= CE_Failure) {
            messages << "Eroare: nu se poate scrie fisierul output" << LastGdalError() << '\n';
            return 1;
        }
        counter->Finished(0.8);
    }
    // A stop that came while the driver committed and closed (seconds for a
    // large file) still finds nothing in place: the output is dropped.
    if (JobStopRequested())
        return 1;
    const fs::path destination = outputPath.has_parent_path() ? outputPath.parent_path() : fs::path(".");
    std::vector<std::pair<std::string, std::string>> moves;
    Moves(temporary.path, destination, moves);
    if (!MoveIntoPlace(moves, {}, {}, request.output + ".krestel-lock", destination.string())) {
        messages << "Eroare: nu se poate scrie fisierul output\n";
        return 1;
    }
    counter->Finished(1.0);
    return 0;
}

// A database output (PostGIS): its new tables are made in one transaction,
// committed only on success, so a failed run leaves the database as it was.
// A table that exists is not replaced.
int ConvertIntoDatabase(const Conversion& c)
{
    Dataset output(GDALDataset::Open(c.request.output.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    if (!output) {
        c.messages << "krestel: cannot open the database " << c.request.output << LastGdalError() << '\n';
        return 1;
    }
    for (OGRLayer* layer : c.layers)
        if (output->GetLayerByName(c.OutputName(layer, false).c_str())) {
            c.messages << "krestel: the database already has a table " << c.OutputName(layer, false)
                       << "; nothing written\n";
            return 1;
        }
    if (output->StartTransaction() != OGRERR_NONE) {
        c.messages << "krestel: the database takes no transaction" << LastGdalError() << '\n';
        return 1;
    }
    FeatureCounter counter(c.request.progress, c.layers, true);
    if (!ConvertLayers(c, *output, counter)) {
        output->RollbackTransaction();
        return 1;
    }
    if (JobStopRequested()) {  // the last feature written as the stop came: the tables are not committed
        output->RollbackTransaction();
        return 1;
    }
    if (output->CommitTransaction() != OGRERR_NONE) {
        c.messages << "Eroare: nu se poate scrie fisierul output" << LastGdalError() << '\n';
        return 1;
    }
    counter.Finished(1.0);
    return 0;
}

// The output layer of a one-layer conversion: the name given, else the
// output file's (a GeoPackage of parcels_st70.gpkg holds parcels_st70);
// into a database or a folder of files, the input layer's.
std::string OneLayerName(const VectorConversion& request, GDALDriver* driver, const std::vector<OGRLayer*>& layers)
{
    if (!request.layerName.empty())
        return request.layerName;
    const fs::path output(request.output);
    if (layers.size() != 1 || IsDatabaseDriver(driver) || !output.has_extension())
        return layers.empty() ? "" : layers.front()->GetName();
    return output.stem().string();
}

// The system of a layer, when its spatial reference names one of the six.
std::optional<System> SystemOfLayer(OGRLayer* layer)
{
    const OGRSpatialReference* srs = layer->GetSpatialRef();
    char* wkt = nullptr;
    if (!srs || srs->exportToWkt(&wkt) != OGRERR_NONE || !wkt) {
        CPLFree(wkt);
        return std::nullopt;
    }
    const std::optional<System> system = SystemOfPrj(wkt);
    CPLFree(wkt);
    return system;
}

// True, after a line naming them and their systems, when layers to convert
// are in another of the six systems than FROM.
bool ContradictFrom(const VectorConversion& request, const Transformation& transformation,
                    const std::vector<OGRLayer*>& layers, std::ostream& messages)
{
    std::vector<std::string> contradicting;
    for (OGRLayer* layer : layers) {
        const std::optional<System> system = SystemOfLayer(layer);
        if (system && *system != transformation.source)
            contradicting.push_back(std::string(layer->GetName()) + " is in " + SystemText(*system));
    }
    if (contradicting.empty())
        return false;
    messages << "krestel: " << request.input << ": ";
    for (std::size_t n = 0; n < contradicting.size(); ++n)
        messages << (n > 0 ? ", " : "") << contradicting[n];
    messages << ", not the chosen source " << SystemText(transformation.source) << "; nothing written (--force "
             << "converts anyway" << (request.layers.empty() && layers.size() > 1 ? "; --layer NAME picks layers" : "")
             << ")\n";
    return true;
}

}  // namespace

int ConvertVectorDataset(const VectorConversion& request, std::ostream& messages)
{
    const Transformation& transformation = *request.transformation;
    GDALAllRegister();
    const QuietGdalErrorsOnThisThread quiet;

    for (const std::string* connection : {&request.input, &request.output})
        if (HoldsAPassword(*connection)) {
            messages << "krestel: a password in a connection string is seen by every user's ps; give it through "
                        "PGPASSWORD, ~/.pgpass or a service file (PG:service=NAME)\n";
            return 2;
        }
    GDALDriver* driver = !request.format.empty() ? GetGDALDriverManager()->GetDriverByName(request.format.c_str())
                         : IsDatabaseConnection(request.output) ? GetGDALDriverManager()->GetDriverByName("PostgreSQL")
                                                                : DriverForExtension(request.output);
    if (!WritesVectors(driver)) {
        messages << "krestel: unknown output format "
                 << (request.format.empty() ? "for " + request.output + " (give one with -f)" : request.format)
                 << '\n';
        return 2;
    }
    if (HoldsOnlyLongitudeLatitude(driver) && transformation.target != System::Etrs89) {
        messages << "krestel: " << driver->GetDescription()
                 << " holds only longitude and latitude; convert to etrs89 for it, or choose another format\n";
        return 2;
    }
    const Dataset input = OpenInput(request);
    if (!input) {
        messages << "krestel: cannot open " << request.input << " as vector data" << LastGdalError() << '\n';
        return 1;
    }
    std::vector<OGRLayer*> layers;
    for (auto* layer : input->GetLayers())
        if (request.layers.empty() ||
            std::find(request.layers.begin(), request.layers.end(), layer->GetName()) != request.layers.end())
            layers.push_back(layer);
    for (const auto& name : request.layers)
        if (!input->GetLayerByName(name.c_str())) {
            messages << "krestel: " << request.input << " has no layer " << name << '\n';
            return 1;
        }

    if (!request.force && ContradictFrom(request, transformation, layers, messages)) {
        if (request.inputFault)
            *request.inputFault = Fault::SourceMismatch;
        return 1;
    }
    std::vector<CoordinateColumns> columns;
    Fault tableFault = Fault::None;
    if (const int status = FindCoordinateColumns(request.input, layers, transformation.source, request.axisOrder,
                                                 request.orderMayGoUnused, columns, tableFault, messages)) {
        if (request.inputFault)
            *request.inputFault = tableFault;
        return status;
    }

    OGRSpatialReference target;
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (target.importFromEPSG(Describe(transformation.target).epsg) != OGRERR_NONE) {
        messages << "krestel: the EPSG database has no system for " << Describe(transformation.target).name << '\n';
        return 1;
    }
    if (!request.layerName.empty() && layers.size() != 1) {
        messages << "krestel: --layer-name names the one layer converted; " << request.input << " has "
                 << layers.size() << " (pick one with --layer)\n";
        return 2;
    }
    const bool fromShapefile = input->GetDriver() && IsShapefileDriver(input->GetDriver());
    const bool intoDatabase = IsDatabaseDriver(driver);
    const Conversion conversion{request, transformation, driver, layers, fromShapefile, target, messages,
                                OneLayerName(request, driver, layers), intoDatabase, std::move(columns)};
    return intoDatabase ? ConvertIntoDatabase(conversion) : ConvertIntoFiles(conversion);
}

}  // namespace krestel
