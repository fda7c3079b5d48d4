#include "formats/VectorConvert.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "common/Date.h"
#include "formats/CsvText.h"
#include "formats/FeatureCopy.h"
#include "formats/GdalErrors.h"
#include "formats/GeometryConversion.h"
#include "formats/OutputDrivers.h"
#include "formats/SpatialReference.h"
#include "formats/TableColumns.h"
#include "geodesy/GridFile.h"
#include "output/FileNames.h"
#include "output/JobStop.h"
#include "output/OutputFiles.h"
#include "parallel/Cores.h"

namespace krestel {

namespace {

namespace fs = std::filesystem;

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// A CSV input's geometry comes from a WKT column, which is then not copied
// a second time as an attribute; a CSV without one is a table, whose points
// come from its coordinate columns as in any format (TableColumns). Its
// cells are read as numbers where they hold them, or all as their text.
const char* const CsvOpenOptions[] = {"GEOM_POSSIBLE_NAMES=WKT,geometry,geom,the_geom", "KEEP_GEOM_COLUMNS=NO",
                                      "AUTODETECT_TYPE=YES", nullptr};
const char* const CsvAsTextOptions[] = {CsvOpenOptions[0], CsvOpenOptions[1], nullptr};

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

// A private folder, removed with what it holds (links, not their targets).
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::error_code noFolder;
        const fs::path temporary = fs::temp_directory_path(noFolder);
        std::string pattern = (temporary / "krestel-csv-XXXXXX").string();
        if (!noFolder && mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The one-file CSV `typed` (opened with `options`) again, read with column
// types that lose no cell's text (LosslessColumnTypes), or `typed` when its
// own types lose none or the file is no plain file. GDAL takes the types
// from a .csvt beside the file: here beside a link to it, of the same name,
// in a private folder removed once the file is open (GDAL reads it through
// the handle it keeps).
Dataset KeepingCellTexts(const std::string& input, Dataset typed, const char* const* allowedDrivers,
                         const std::vector<std::string>& inputOptions, const char* const* options)
{
    std::error_code noFile;
    if (typed->GetLayerCount() != 1 || !fs::is_regular_file(input, noFile))
        return typed;
    const char* const textOptions[] = {CsvOpenOptions[0], "KEEP_GEOM_COLUMNS=YES", nullptr};
    const std::vector<const char*> asTextOptions = NullEnded(inputOptions, textOptions);
    const unsigned flags = GDAL_OF_VECTOR | GDAL_OF_READONLY;
    Dataset asText(GDALDataset::Open(input.c_str(), flags, allowedDrivers, asTextOptions.data()));
    if (!asText || asText->GetLayerCount() != 1)
        return typed;
    const std::string types =
        LosslessColumnTypes(*typed->GetLayer(0), *asText->GetLayer(0), CsvSeparator(input) == ';');
    ScratchFolder folder;
    if (types.empty() || folder.path().empty())
        return typed;
    const fs::path link = folder.path() / fs::path(input).filename();
    fs::create_symlink(fs::absolute(input), link, noFile);
    std::ofstream(fs::path(link).replace_extension(".csvt")) << types;
    Dataset retyped(GDALDataset::Open(link.c_str(), flags, allowedDrivers, options));
    return retyped && !noFile ? std::move(retyped) : std::move(typed);
}

// A CSV is read with its cells' types told by GDAL, but a column whose
// type would lose a cell's text ("007", a 20-digit identifier) is read as
// text; into CSV every cell is read as its text, so the columns that are
// not converted come back exactly as written ("007" stays "007", "1,50"
// stays "1,50").
Dataset OpenInput(const VectorConversion& request, GDALDriver* output)
{
    const unsigned flags = GDAL_OF_VECTOR | GDAL_OF_READONLY;
    const std::vector<const char*> allowed = NullEnded(request.inputDrivers);
    const char* const* allowedDrivers = request.inputDrivers.empty() ? nullptr : allowed.data();
    const std::vector<const char*> options = NullEnded(request.inputOptions);
    Dataset dataset(GDALDataset::Open(request.input.c_str(), flags, allowedDrivers, options.data()));
    if (dataset && dataset->GetDriver() && IsCsvDriver(dataset->GetDriver())) {
        const std::vector<const char*> csvOptions =
            NullEnded(request.inputOptions, IsCsvDriver(output) ? CsvAsTextOptions : CsvOpenOptions);
        dataset.reset(GDALDataset::Open(request.input.c_str(), flags, allowedDrivers, csvOptions.data()));
        if (dataset && !IsCsvDriver(output))
            dataset = KeepingCellTexts(request.input, std::move(dataset), allowedDrivers, request.inputOptions,
                                       csvOptions.data());
    }
    return dataset;
}

// A CSV converted into CSV comes back as it was written: the separator of
// each layer, as GDAL's reader took it, for the writer (0 for the others:
// its comma), and the decimal mark of each table's coordinate columns into
// `columns` (read from its cells' text: OpenInput reads such a CSV so). A
// ';' file's coordinates may be written with a decimal comma, as GDAL's
// reader takes them there.
std::vector<char> KeepCsvText(GDALDataset& input, GDALDriver* output, const std::vector<OGRLayer*>& layers,
                              std::vector<CoordinateColumns>& columns)
{
    std::vector<char> separators(layers.size(), 0);
    if (!input.GetDriver() || !IsCsvDriver(input.GetDriver()) || !IsCsvDriver(output))
        return separators;
    for (std::size_t n = 0; n < layers.size(); ++n) {
        separators[n] = CsvSeparatorOfLayer(input, *layers[n]);
        if (!columns[n].Found())
            continue;
        ReadDecimalMarks(*layers[n], columns[n]);
        columns[n].decimalComma = separators[n] == ';';
    }
    return separators;
}

// True, after a line, when a layer with geometries of its own would go into
// a format that holds only tables (XLSX, ODS), whose driver drops them.
bool GeometriesIntoTables(const VectorConversion& request, GDALDriver* driver, const std::vector<OGRLayer*>& layers,
                          const std::vector<CoordinateColumns>& columns, std::ostream& messages)
{
    if (!HoldsOnlyTables(driver))
        return false;
    for (std::size_t n = 0; n < layers.size(); ++n)
        if (!columns[n].Found() && layers[n]->GetLayerDefn()->GetGeomFieldCount() > 0) {
            messages << "krestel: " << driver->GetDescription() << " holds tables, not geometries: layer "
                     << layers[n]->GetName() << " of " << request.input
                     << " has geometries of its own; choose another format\n";
            return true;
        }
    return false;
}

// A fresh folder beside `output` for the files of the new dataset. A
// spreadsheet is written through GDAL's zip files, which take a path up to
// its first ".xlsx" or ".ods" for the archive: its folder is named without
// the extension.
std::string MakeTemporaryFolder(const std::string& output, GDALDriver* driver)
{
    const std::string base = HoldsOnlyTables(driver) ? fs::path(output).replace_extension().string() : output;
    std::string pattern = base + ".krestel-tmp-XXXXXX";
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
    std::vector<char> separators;            // of each layer into CSV, as KeepCsvText found them

    std::size_t IndexOf(OGRLayer* layer) const
    {
        return static_cast<std::size_t>(std::find(layers.begin(), layers.end(), layer) - layers.begin());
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
        if (!ConvertLayer(*layer, c.OutputName(layer, namesFiles), c.fromShapefile, c.columns[c.IndexOf(layer)],
                          c.separators[c.IndexOf(layer)], output, c.driver, c.target, dispatcher,
                          ThreadsToUse(c.request.threads), counter, c.messages, c.request.inputFault,
                          c.request.failedVertex))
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
    TemporaryFolder temporary{MakeTemporaryFolder(request.output, c.driver)};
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
    const Dataset input = OpenInput(request, driver);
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
    if (GeometriesIntoTables(request, driver, layers, columns, messages))
        return 2;
    std::vector<char> separators = KeepCsvText(*input, driver, layers, columns);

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
                                OneLayerName(request, driver, layers), intoDatabase, std::move(columns),
                                std::move(separators)};
    return intoDatabase ? ConvertIntoDatabase(conversion) : ConvertIntoFiles(conversion);
}

}  // namespace krestel
