// The request handlers of `krestel serve`: every input checked before it
// reaches the conversions, every conversion through the same functions as
// the command line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/Date.h"
#include "common/FileDescriptor.h"
#include "common/Messages.h"
#include "common/Version.h"
#include "conversion/Distributor.h"
#include "geodesy/GridFile.h"
#include "output/JobStop.h"
#include "points/Points.h"
#include "server/GeoJson.h"
#include "server/ServerContext.h"
#include "server/WebAssets.h"
#include "server/Zip.h"
#include "shapefile/Shapefile1.h"

namespace krestel {

namespace {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* Version = KRESTEL_NAME_AND_VERSION;

// A request the handler refuses: its status and line, and the answer's
// other members ("code", "grid", "feature", "vertex" where they apply).
struct Refusal {
    int status;
    std::string message;
    json fields = json::object();
};

// A conversion the method refused: the server's own grids missing or
// damaged are its setup (503), anything else the client's data (422).
int StatusOf(const Outcome& outcome)
{
    return IsSetupFault(outcome.fault) ? 503 : 422;
}

json FieldsOf(const Outcome& outcome)
{
    json fields = {{"code", FaultName(outcome.fault)}};
    if (outcome.grid != GridId::None)
        fields["grid"] = GridFileName(outcome.grid);
    return fields;
}

std::string JsonText(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

void AnswerJson(Response& response, const json& value)
{
    response.set_content(JsonText(value), "application/json");
}

std::string MediaType(const Request& request)
{
    std::string type = request.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
    std::transform(type.begin(), type.end(), type.begin(), ::tolower);
    return type;
}

// FROM and TO of the query, as the command line parses its codes.
const Transformation& PairOf(const Request& request)
{
    if (!request.has_param("from") || !request.has_param("to"))
        throw Refusal{400, "from and to are needed: etrs89, st70, st30, tmz34, tmz35 or laea"};
    for (const char* name : {"from", "to"}) {
        const std::string code = request.get_param_value(name);
        if (!ParseSystem(code))
            throw Refusal{400, "unknown system code \"" + code.substr(0, 40) +
                                   "\": etrs89, st70, st30, tmz34, tmz35 or laea"};
    }
    const Transformation* t = FindTransformation(request.get_param_value("from"), request.get_param_value("to"));
    if (!t)
        throw Refusal{400, InvalidPairLine, {{"code", FaultName(Fault::InvalidPair)}}};
    return *t;
}

// A finite decimal number, the whole text.
bool ParseFinite(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

double NumberParam(const Request& request, const char* name)
{
    double value = 0;
    if (!request.has_param(name))
        throw Refusal{400, std::string(name) + " is needed"};
    if (!ParseFinite(request.get_param_value(name), value))
        throw Refusal{400, std::string(name) + " is not a finite number with a decimal point"};
    return value;
}

bool FlagParam(const Request& request, const char* name)
{
    const std::string value = request.get_param_value(name);
    if (value.empty() || value == "0" || value == "false")
        return false;
    if (value == "1" || value == "true")
        return true;
    throw Refusal{400, std::string(name) + " takes 1 or 0"};
}

// Messages as one text of lines, without a last line break, the grids
// named without the server's folder.
std::string Lines(const std::string& printed)
{
    std::string text = printed;
    const std::string gridFolder = WorkDir + "/";
    for (std::size_t at; (at = text.find(gridFolder)) != std::string::npos;)
        text.erase(at, gridFolder.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Holds a conversion slot for the handler, or refuses with 503.
std::unique_ptr<SlotHeld> TakeSlot(ServerContext& context, Response& response)
{
    if (!context.slots.Take(Clock::now() + std::chrono::seconds(context.options.requestTimeout))) {
        response.set_header("Retry-After", "1");
        throw Refusal{503, "every conversion slot is taken and the queue is full; try again"};
    }
    return std::make_unique<SlotHeld>(context.slots);
}

json ParseJsonBody(const std::string& body, int maxDepth)
{
    try {
        return json::parse(body, [maxDepth](int depth, json::parse_event_t, json&) {
            if (depth > maxDepth)
                throw Refusal{400, "the JSON nests deeper than " + std::to_string(maxDepth) + " levels"};
            return true;
        });
    } catch (const json::exception& error) {
        throw Refusal{400, std::string("not JSON: ") + error.what()};
    }
}

// One point's conversion; when it fails, the lines that say why.
Outcome ConvertOne(const ServerContext& context, const Transformation& t, double x, double y, const double* z,
                   double out[3], std::string& messages)
{
    Outcome outcome = ConvertPoint(context.grids, t, x, y, z, out[0], out[1], out[2]);
    if (outcome.ok())
        return outcome;
    messages = Lines(PrintedText(outcome, context.grids.folder()));
    messages += (messages.empty() ? "" : "\n") + std::string("Eroare: punctul nu se poate transforma");
    return outcome;
}

void GetPoint(const Request& request, Response& response, ServerContext& context)
{
    const Transformation& t = PairOf(request);
    const double x = NumberParam(request, "x"), y = NumberParam(request, "y");
    const bool hasZ = request.has_param("z");
    const double z = hasZ ? NumberParam(request, "z") : 0.0;
    // A single point is a few microseconds of work: it takes no slot, so
    // points keep coming while files convert.
    double out[3];
    std::string messages;
    const Outcome outcome = ConvertOne(context, t, x, y, hasZ ? &z : nullptr, out, messages);
    if (!outcome.ok())
        throw Refusal{StatusOf(outcome), messages, FieldsOf(outcome)};
    json answer = {{"x", out[0]}, {"y", out[1]}};
    if (hasZ)
        answer["z"] = out[2];
    AnswerJson(response, answer);
}

// Reads a string where it is, without the copy an istringstream makes.
class StringReader : public std::streambuf {
public:
    explicit StringReader(const std::string& text)
    {
        char* begin = const_cast<char*>(text.data());  // only ever read
        setg(begin, begin, begin + text.size());
    }
};

// Appends to a string reserved ahead, so a large answer is not copied as it
// grows nor again when it is handed over.
class StringWriter : public std::streambuf {
public:
    explicit StringWriter(std::string& text) : text_(text) {}

protected:
    int overflow(int ch) override
    {
        if (ch != traits_type::eof())
            text_.push_back(static_cast<char>(ch));
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::string& text_;
};

std::size_t LineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

void PostPointsText(const Request& request, const std::string& bodyText, Response& response, ServerContext& context,
                    const Transformation& t)
{
    if (LineCount(bodyText) > context.options.maxPoints + 1)
        throw Refusal{413, "more than " + std::to_string(context.options.maxPoints) +
                               " points in one request (--max-points)"};
    const PointsFormat format{FlagParam(request, "exact"), FlagParam(request, "ne"), 0, &context.grids};
    const auto slot = TakeSlot(context, response);
    StringReader body(bodyText);
    std::istream in(&body);
    std::string text;
    text.reserve(bodyText.size() + bodyText.size() / 8);  // the answer is about as long as the body
    StringWriter answer(text);
    std::ostream out(&answer);
    std::ostringstream messages;
    PointsTally tally;
    RunPoints(t, format, in, out, messages, &tally);
    if (tally.setupFault != Fault::None)
        throw Refusal{503, Lines(messages.str()), {{"code", FaultName(tally.setupFault)}}};
    response.set_header("X-Krestel-Failed", std::to_string(tally.failedLines));
    response.set_header("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(text);
}

void PostPointsJson(const std::string& bodyText, Response& response, ServerContext& context, const Transformation& t)
{
    const json body = ParseJsonBody(bodyText, context.options.maxJsonDepth);
    if (!body.is_object() || !body.contains("coordinates") || !body["coordinates"].is_array())
        throw Refusal{400, "the body must be {\"coordinates\": [[x, y], [x, y, z], ...]}"};
    const json& points = body["coordinates"];
    if (points.size() > context.options.maxPoints)
        throw Refusal{413, "more than " + std::to_string(context.options.maxPoints) +
                               " points in one request (--max-points)"};
    for (const json& point : points) {
        const bool numbers = point.is_array() && (point.size() == 2 || point.size() == 3) &&
                             std::all_of(point.begin(), point.end(), [](const json& n) {
                                 return n.is_number() && std::isfinite(n.get<double>());
                             });
        if (!numbers)
            throw Refusal{400, "every coordinate must be [x, y] or [x, y, z] of finite numbers"};
    }
    const auto slot = TakeSlot(context, response);
    json converted = json::array(), errors = json::array(), codes = json::array();
    for (const json& point : points) {
        const bool hasZ = point.size() == 3;
        const double z = hasZ ? point[2].get<double>() : 0.0;
        double out[3];
        std::string messages;
        const Outcome outcome =
            ConvertOne(context, t, point[0].get<double>(), point[1].get<double>(), hasZ ? &z : nullptr, out, messages);
        if (IsSetupFault(outcome.fault))
            throw Refusal{StatusOf(outcome), messages, FieldsOf(outcome)};
        if (outcome.ok()) {
            converted.push_back(hasZ ? json{out[0], out[1], out[2]} : json{out[0], out[1]});
            errors.push_back(nullptr);
            codes.push_back(nullptr);
        } else {
            converted.push_back(nullptr);
            errors.push_back(messages);
            codes.push_back(FaultName(outcome.fault));
        }
    }
    AnswerJson(response, {{"coordinates", converted}, {"errors", errors}, {"codes", codes}});
}

// The whole body in one buffer of its announced length: a string grown as
// the body comes would be copied again and again, into fresh memory.
std::string ReadBody(const Request& request, Response& response, const httplib::ContentReader& reader,
                     const ServerOptions& options)
{
    const std::uint64_t announced = request.get_header_value<std::uint64_t>("Content-Length");
    const std::uint64_t limit = options.maxUploadMb * 1024 * 1024;
    std::string body;
    if (announced <= limit)
        body.reserve(announced);  // a larger one the library reads away and refuses with 413
    bool tooLarge = false;
    const bool complete = reader([&](const char* data, std::size_t size) {
        tooLarge = body.size() + size > limit;  // a chunked body, of no announced length
        if (!tooLarge)
            body.append(data, size);
        return !tooLarge;
    });
    if (!complete && (tooLarge || response.status == 413))
        throw Refusal{413, "the body is larger than " + std::to_string(options.maxUploadMb) + " MB (--max-upload-mb)"};
    if (!complete)
        throw Refusal{400, "the body ended before its end"};
    return body;
}

void PostPoints(const Request& request, Response& response, const httplib::ContentReader& reader,
                ServerContext& context)
{
    const Transformation& t = PairOf(request);
    const std::string type = MediaType(request);
    const bool text = type == "text/plain" || type == "text/csv";
    if (!text && type != "application/json")
        throw Refusal{415, "points takes text/plain (lines as krestel points reads them) or application/json"};
    const std::string body = ReadBody(request, response, reader, context.options);
    if (text)
        PostPointsText(request, body, response, context, t);
    else
        PostPointsJson(body, response, context, t);
}

void PostGeoJson(const Request& request, Response& response, const httplib::ContentReader& reader,
                 ServerContext& context)
{
    const Transformation& t = PairOf(request);
    const std::string type = MediaType(request);
    if (type != "application/json" && type != "application/geo+json")
        throw Refusal{415, "geojson takes application/geo+json or application/json"};
    json document = ParseJsonBody(ReadBody(request, response, reader, context.options), context.options.maxJsonDepth);
    const auto slot = TakeSlot(context, response);
    GeoJsonFailure failure;
    bool converted;
    try {
        converted = ConvertGeoJson(document, context.grids, t, failure);
    } catch (const GeoJsonError& error) {
        throw Refusal{400, error.what()};
    }
    if (!converted) {
        const std::string where = "Eroare: nu se poate transforma feature " + std::to_string(failure.feature) +
                                  " vertice " + std::to_string(failure.vertex);
        const std::string printed = Lines(PrintedText(failure.outcome, context.grids.folder()));
        json fields = FieldsOf(failure.outcome);
        fields["feature"] = failure.feature;
        fields["vertex"] = failure.vertex;
        throw Refusal{StatusOf(failure.outcome), printed.empty() ? where : printed + "\n" + where, fields};
    }
    response.set_content(JsonText(document), "application/geo+json");
}

void GetHealth(const Request&, Response& response, ServerContext& context)
{
    json grids = json::object();
    for (const char* name : {QuasigeoidGridName, Stereo70GridName, Stereo30GridName}) {
        GridBounds bounds {};
        bool usable = false;
        try {
            usable = ReadGridExtent(context.grids.folder() + "/" + name, bounds);
        } catch (const GridIoError&) {
        }
        grids[name] = usable;
    }
    AnswerJson(response, {{"status", "ok"}, {"version", Version}, {"grids", grids}});
}

// ---- files ----

struct FileType {
    const char* extension;  // lower case, with the dot
    const char* driver;     // the one GDAL driver that may open or write it
    const char* contentType;
};

const FileType FileTypes[] = {
    {".gpkg", "GPKG", "application/geopackage+sqlite3"},
    {".geojson", "GeoJSON", "application/geo+json"},
    {".json", "GeoJSON", "application/geo+json"},
    {".fgb", "FlatGeobuf", "application/octet-stream"},
    {".csv", "CSV", "text/csv"},
    {".dxf", "DXF", "image/vnd.dxf"},
    {".gml", "GML", "application/gml+xml"},
    {".kml", "KML", "application/vnd.google-earth.kml+xml"},
    {".shp", "ESRI Shapefile", "application/octet-stream"},
};

std::string LowerExtension(const fs::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    return extension;
}

const FileType* TypeOfFile(const fs::path& path)
{
    const std::string extension = LowerExtension(path);
    for (const FileType& type : FileTypes)
        if (extension == type.extension)
            return &type;
    return nullptr;
}

const FileType& TypeOfDriver(const std::string& driver)
{
    for (const FileType& type : FileTypes)
        if (driver == type.driver)
            return type;
    throw Refusal{400, "unknown format \"" + driver.substr(0, 40) +
                           "\": GPKG, GeoJSON, FlatGeobuf, CSV, DXF, GML, KML or ESRI Shapefile"};
}

// The upload's file name, reduced to a safe last component: it names the
// file in the private folder and the answer, never a path of the server.
std::string SafeName(const std::string& given)
{
    std::string name = fs::path(given).filename().string();
    std::string safe;
    for (const char c : name)
        safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    if (safe.empty() || safe.front() == '.')
        safe = "upload" + safe;
    return safe.substr(std::max<std::size_t>(safe.size(), 100) - 100);
}

// Writes the pieces of an upload to a new file of the request's folder.
class UploadFile {
public:
    explicit UploadFile(const std::string& path)
        : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {}
    bool Write(const char* data, std::size_t size)
    {
        while (fd_.get() >= 0 && size > 0) {
            const ssize_t written = write(fd_.get(), data, size);
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return fd_.get() >= 0;
    }
    bool Close() { return fd_.get() >= 0 && fd_.Close() == 0; }

private:
    FileDescriptor fd_;
};

// Reads the body into `folder`/upload, streamed: the raw body, or the
// first file part of multipart/form-data. Gives the file's name as sent.
std::string ReceiveUpload(const Request& request, Response& response, const httplib::ContentReader& reader,
                          const std::string& folder, const ServerOptions& options)
{
    UploadFile file(folder + "/upload");
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.requestTimeout);
    bool late = false, writeFailed = false, tooLarge = false;
    std::uint64_t received = 0;
    const std::uint64_t limit = options.maxUploadMb * 1024 * 1024;  // also for a chunked body
    const auto keep = [&](const char* data, std::size_t size) {
        received += size;
        tooLarge = tooLarge || received > limit;
        late = late || Clock::now() > deadline;
        writeFailed = writeFailed || tooLarge || !file.Write(data, size);
        return !late && !writeFailed;
    };
    std::string name = request.get_param_value("name");
    bool complete;
    if (request.is_multipart_form_data()) {
        int parts = 0;
        bool inFile = false;
        complete = reader(
            [&](const httplib::MultipartFormData& part) {
                inFile = !part.filename.empty() && parts++ == 0;
                if (inFile && name.empty())
                    name = part.filename;
                return true;
            },
            [&](const char* data, std::size_t size) { return !inFile || keep(data, size); });
        if (complete && parts == 0)
            throw Refusal{400, "the form holds no file"};
    } else {
        complete = reader(keep);
    }
    if (late)
        throw Refusal{408, "the upload took longer than " + std::to_string(options.requestTimeout) + " s"};
    if (tooLarge || response.status == 413)
        throw Refusal{413, "the upload is larger than " + std::to_string(options.maxUploadMb) + " MB (--max-upload-mb)"};
    if (writeFailed || (complete && !file.Close()))
        throw Refusal{507, "the server cannot store the upload"};
    if (!complete)
        throw Refusal{400, "the upload ended before its end"};
    if (name.empty())
        throw Refusal{400, "the file's name is needed: name=FILE.gpkg, or a multipart form's file name"};
    return SafeName(name);
}

// The files of `folder` krestel converts: every dataset but a shapefile's
// companions.
std::vector<fs::path> DatasetsIn(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && TypeOfFile(entry.path()))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// The input datasets of the upload: the file itself, or those of the zip.
std::vector<fs::path> UnpackUpload(const std::string& folder, const std::string& name, const ServerOptions& options)
{
    const fs::path upload = fs::path(folder) / "upload";
    const fs::path in = fs::path(folder) / "in";
    fs::create_directory(in);
    if (LowerExtension(name) == ".zip" || LooksLikeZip(upload.string())) {
        std::string error;
        const ZipLimits limits{options.maxUnzippedMb * 1024 * 1024, options.maxZipEntries};
        if (!ExtractZip(upload.string(), in.string(), limits, error))
            throw Refusal{error.find("more than") != std::string::npos ? 413 : 400, error};
        fs::remove(upload);
        const std::vector<fs::path> datasets = DatasetsIn(in);
        if (datasets.empty())
            throw Refusal{415, "the zip holds no file krestel converts: .shp (with .shx and .dbf), .gpkg, .geojson, "
                               ".json, .fgb, .csv, .dxf, .gml, .kml"};
        return datasets;
    }
    if (!TypeOfFile(name) || LowerExtension(name) == ".shp")
        throw Refusal{415, "unsupported file type of \"" + name +
                               "\": .gpkg, .geojson, .json, .fgb, .csv, .dxf, .gml, .kml, or a .zip (shapefiles "
                               "with their .shx and .dbf)"};
    const fs::path input = in / name;
    fs::rename(upload, input);
    return {input};
}

std::string Stem(const fs::path& path)
{
    return path.stem().string();
}

// Converts each dataset into `out`, in the requested format or its own.
void ConvertDatasets(const std::vector<fs::path>& datasets, const fs::path& in, const fs::path& out,
                     const Request& request, ServerContext& context, const Transformation& t)
{
    const GdalModule& gdal = context.gdal();
    const std::string format = request.get_param_value("format");
    const JobDeadline deadline(Clock::now() + std::chrono::seconds(context.options.requestTimeout));
    for (const fs::path& input : datasets) {
        const FileType& source = *TypeOfFile(input);
        const FileType& target = format.empty() ? source : TypeOfDriver(format);
        const fs::path relative = fs::relative(input.parent_path(), in);
        fs::create_directories(out / relative);
        const fs::path output = out / relative / (Stem(input) + target.extension);
        VectorConversion conversion{&t, input.string(), output.string(), target.driver, {}, {}, 0, nullptr,
                                    {source.driver}, {}};
        conversion.grids = &context.grids;
        if (std::string(source.driver) == "GML")  // no schema fetched, no .gfs written beside it
            conversion.inputOptions = {"DOWNLOAD_SCHEMA=NO", "WRITE_GFS=NO"};
        std::ostringstream messages;
        int status;
        {
            const ThreadMessageCapture capture(messages);
            status = gdal.convertVectorDataset(conversion, messages);
        }
        if (status == 0)
            continue;
        if (JobStopRequested())
            throw Refusal{503, "the conversion took longer than " + std::to_string(context.options.requestTimeout) +
                                   " s (--request-timeout)"};
        std::string text = Lines(messages.str());
        const fs::path shown = fs::relative(input, in);
        for (std::size_t at; (at = text.find(in.string() + "/")) != std::string::npos;)
            text.replace(at, in.string().size() + 1, "");  // the client's names, not the server's folders
        for (std::size_t at; (at = text.find(out.string() + "/")) != std::string::npos;)
            text.replace(at, out.string().size() + 1, "");
        const bool vertexFailed = text.find("Eroare:") != std::string::npos;
        throw Refusal{vertexFailed ? 422 : 400, shown.string() + ": " + text};
    }
}

// Streams the file at `path` as the answer, then removes `folder`.
void AnswerFile(Response& response, const fs::path& path, const std::string& contentType,
                const std::string& downloadName, std::string folder)
{
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    const std::size_t size = fs::file_size(path);
    response.set_header("Content-Disposition", "attachment; filename=\"" + downloadName + "\"");
    response.set_content_provider(
        size, contentType,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
            const std::streamsize got = file->gcount();
            return got > 0 && sink.write(buffer, static_cast<std::size_t>(got));
        },
        [folder](bool) {
            if (!folder.empty())
                RemoveFolder(folder);
        });
}

std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

void PostConvert(const Request& request, Response& response, const httplib::ContentReader& reader,
                 ServerContext& context)
{
    const Transformation& t = PairOf(request);
    if (request.has_param("format"))
        TypeOfDriver(request.get_param_value("format"));
    RequestFolder folder(context.tempRoot);
    if (folder.path().empty())
        throw Refusal{507, "the server cannot make a folder for the upload"};
    const std::string name = ReceiveUpload(request, response, reader, folder.path(), context.options);
    const auto slot = TakeSlot(context, response);
    const std::vector<fs::path> datasets = UnpackUpload(folder.path(), name, context.options);
    const fs::path in = fs::path(folder.path()) / "in", out = fs::path(folder.path()) / "out";
    fs::create_directory(out);
    ConvertDatasets(datasets, in, out, request, context, t);
    const std::vector<fs::path> outputs = FilesIn(out);
    const std::string target = Describe(t.target).name;
    const std::string base = Stem(name) + "_" + target;
    if (outputs.size() == 1 && LowerExtension(outputs[0]) != ".shp") {
        const FileType& type = *TypeOfFile(outputs[0]);
        AnswerFile(response, outputs[0], type.contentType, base + type.extension, folder.Release());
        return;
    }
    const fs::path archive = fs::path(folder.path()) / "answer.zip";
    std::string error;
    if (!ZipFolder(out.string(), archive.string(), error))
        throw Refusal{500, error};
    AnswerFile(response, archive, "application/zip", base + ".zip", folder.Release());
}

void GetProjGrids(const Request&, Response& response, ServerContext& context)
{
    const std::lock_guard<std::mutex> lock(context.projGridsMutex);
    if (context.projGridsZip.empty()) {
        const auto slot = TakeSlot(context, response);
        const std::string folder = context.tempRoot + "/krestel-proj";
        ProjExport request;
        request.folder = folder;
        std::ostringstream messages;
        int status;
        {
            const ThreadMessageCapture capture(messages);
            status = context.gdal().exportProjGrids(request, messages);
        }
        if (status != 0) {
            RemoveFolder(folder);
            const bool grids = status == 3;  // the server's grids missing or damaged: its setup
            throw Refusal{grids ? 503 : 500, "the grids cannot be exported: " + Lines(messages.str()),
                          grids ? json{{"code", FaultName(Fault::GridDamaged)}} : json::object()};
        }
        std::string error;
        const std::string archive = context.tempRoot + "/krestel-proj.zip";
        if (!ZipFolder(folder, archive, error))
            throw Refusal{500, error};
        context.projGridsZip = archive;
    }
    AnswerFile(response, context.projGridsZip, "application/zip", "krestel-proj.zip", "");
}

void GetConfig(const Request&, Response& response, ServerContext& context, bool tokenRequired)
{
    const ServerOptions& o = context.options;
    AnswerJson(response, {{"version", Version},
                          {"tiles", o.tiles.empty() ? json(nullptr) : json(o.tiles)},
                          {"token_required", tokenRequired},
                          {"max_upload_mb", o.maxUploadMb},
                          {"max_points", o.maxPoints}});
}

// ---- routing ----

using Handler = void (*)(const Request&, Response&, ServerContext&);

struct Route {
    const char* method;
    const char* path;
    Handler handler;  // null: a route that reads its body itself
};

const Route Routes[] = {
    {"GET", "/api/v1/health", GetHealth},
    {"GET", "/api/v1/transformations",
     [](const Request&, Response& response, ServerContext&) {
         response.set_content(TransformationsJson(), "application/json");
     }},
    {"GET", "/api/v1/point", GetPoint},
    {"POST", "/api/v1/points", nullptr},
    {"POST", "/api/v1/geojson", nullptr},
    {"POST", "/api/v1/convert", nullptr},
    {"GET", "/api/v1/proj/grids.zip", GetProjGrids},
};

// Runs a handler, turning its refusal into the JSON answer.
template <typename Work>
void Guarded(Response& response, Work work)
{
    try {
        work();
    } catch (const Refusal& refusal) {
        if (refusal.status == 413 || refusal.status == 408 || refusal.status == 400)
            response.set_header("Connection", "close");  // the rest of the body is not read
        AnswerError(response, refusal.status, refusal.message, refusal.fields);
    } catch (const GridIoError& error) {
        AnswerError(response, 503, error.what(), {{"code", FaultName(Fault::GridDamaged)}});
    } catch (const fs::filesystem_error& error) {
        AnswerError(response, 500, std::string("the server's folder: ") + error.code().message());
    }
}

// Any path that no route took: an asset of the page, a method that the
// path does not take (405), or nothing (404).
void Unrouted(const Request& request, Response& response)
{
    std::string allowed;
    for (const Route& route : Routes)
        if (request.path == route.path)
            allowed = route.method;
    if (!allowed.empty()) {
        response.set_header("Allow", allowed);
        AnswerError(response, 405, request.path + " takes " + allowed);
        return;
    }
    const WebAsset* asset = request.method == "GET" || request.method == "HEAD" ? FindWebAsset(request.path) : nullptr;
    if (!asset) {
        AnswerError(response, 404, "no such page or API: " + request.path.substr(0, 100));
        return;
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->contentType);
}

}  // namespace

void AddRoutes(httplib::Server& server, ServerContext& context)
{
    for (const Route& route : Routes) {
        if (!route.handler)
            continue;
        const Handler handler = route.handler;
        const auto run = [handler, &context](const Request& request, Response& response) {
            Guarded(response, [&] { handler(request, response, context); });
        };
        if (std::string(route.method) == "GET")
            server.Get(route.path, run);
        else
            server.Post(route.path, run);
    }
    server.Post("/api/v1/points",
                [&context](const Request& request, Response& response, const httplib::ContentReader& reader) {
                    Guarded(response, [&] { PostPoints(request, response, reader, context); });
                });
    server.Post("/api/v1/geojson",
                [&context](const Request& request, Response& response, const httplib::ContentReader& reader) {
                    Guarded(response, [&] { PostGeoJson(request, response, reader, context); });
                });
    server.Post("/api/v1/convert",
                [&context](const Request& request, Response& response, const httplib::ContentReader& reader) {
                    Guarded(response, [&] { PostConvert(request, response, reader, context); });
                });
    server.Get("/config.json", [&context](const Request& request, Response& response) {
        GetConfig(request, response, context, !context.options.tokenFile.empty());
    });
    const auto unrouted = [](const Request& request, Response& response) { Unrouted(request, response); };
    server.Get(".*", unrouted);
    server.Post(".*", unrouted);
    server.Put(".*", unrouted);
    server.Delete(".*", unrouted);
    server.Patch(".*", unrouted);
    server.Options(".*", unrouted);
}

}  // namespace krestel
