// POST /api/v1/convert: an uploaded dataset, or a zip of them, converted as
// `krestel convert` converts files, the answer a file or a zip.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>
#include <vector>

#include "common/FileDescriptor.h"
#include "common/Messages.h"
#include "formats/FileFormats.h"
#include "output/JobStop.h"
#include "server/Zip.h"
#include "server/routes/Requests.h"
#include "server/routes/Routes.h"

namespace krestel::routes {

namespace fs = std::filesystem;

namespace {

// The formats of the table that go over HTTP.
using FileType = FileFormat;

std::string LowerExtension(const fs::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    return extension;
}

const FileType* TypeOfFile(const fs::path& path)
{
    const FileType* type = FormatOfExtension(LowerExtension(path));
    return type && type->overHttp ? type : nullptr;
}

// "GPKG, GeoJSON, ... or ESRI Shapefile": the drivers that go over HTTP.
std::string DriversOverHttp()
{
    std::vector<std::string> drivers;
    for (const FileType& type : FileFormats)
        if (type.overHttp && std::find(drivers.begin(), drivers.end(), type.driver) == drivers.end())
            drivers.push_back(type.driver);
    std::string text;
    for (std::size_t n = 0; n < drivers.size(); ++n)
        text += (n == 0 ? "" : n + 1 == drivers.size() ? " or " : ", ") + drivers[n];
    return text;
}

const FileType& TypeOfDriver(const std::string& driver)
{
    const FileType* type = FormatOfDriver(driver);
    if (type && type->overHttp)
        return *type;
    throw Refusal{400, "unknown format \"" + driver.substr(0, 40) + "\": " + DriversOverHttp()};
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

// A character a file name should not show: controls, invisible and
// direction-changing marks (a name could pose as another extension), and
// what a Windows file name cannot hold.
bool HiddenOrReserved(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x200B && code <= 0x200F) ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF ||
           (code < 0x80 && std::string("\"*:<>?|\\").find(static_cast<char>(code)) != std::string::npos);
}

// The upload's name for the answer's name: one path component, its
// letters kept; what HiddenOrReserved names and bytes that are not UTF-8
// become '_'. Never a name of the server's disk: SafeName gives those.
std::string DisplayName(const std::string& given)
{
    const std::size_t slash = given.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    std::string shown;
    for (std::size_t n = 0; n < name.size();) {
        const unsigned char lead = static_cast<unsigned char>(name[n]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && n + length <= name.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(name[n + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        valid = valid && code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        shown += valid && !HiddenOrReserved(code) ? name.substr(n, length) : "_";
        n += valid ? length : 1;
    }
    if (shown.empty() || shown.front() == '.')
        shown = "upload" + shown;
    std::size_t start = shown.size() > 100 ? shown.size() - 100 : 0;
    while (start < shown.size() && (static_cast<unsigned char>(shown[start]) & 0xC0) == 0x80)
        ++start;  // a whole character
    return shown.substr(start);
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
    return name;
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

// The status of an archive ExtractZip refused: beyond a limit 413, damaged
// or hostile 400, the server's own disk failing 507.
int StatusOfZipRefusal(ZipFault fault)
{
    switch (fault) {
    case ZipFault::BeyondLimit: return 413;
    case ZipFault::CannotWrite: return 507;
    default: return 400;
    }
}

// The extensions an upload may have, from the format table, but a
// shapefile's, which comes only in a zip with its companions: ".gpkg, ...".
std::string UploadExtensionsButShp()
{
    std::string text;
    for (const FileFormat& format : FileFormats)
        if (format.overHttp && std::string(format.extension) != ".shp")
            text += (text.empty() ? "" : ", ") + std::string(format.extension);
    return text;
}

// An .xlsx or .ods spreadsheet is itself a zip, which GDAL unpacks while reading.
bool IsSpreadsheet(const fs::path& path)
{
    const std::string extension = LowerExtension(path);
    return extension == ".xlsx" || extension == ".ods";
}

// Before GDAL opens the spreadsheet `sheet`, its entries are unpacked into a
// private folder of the request's `folder` under the zip checks, and the
// folder removed: GDAL then reads only entries known to unpack within the
// bound. GDAL holds the whole sheet in memory, as a JSON body is read whole,
// so the bound is the smaller of --max-unzipped-mb and --max-json-mb.
void CheckSpreadsheet(const fs::path& sheet, const fs::path& folder, const std::string& shown,
                      const ServerOptions& options)
{
    const bool jsonBound = options.maxJsonMb < options.maxUnzippedMb;
    const ZipLimits limits{std::min(options.maxJsonMb, options.maxUnzippedMb) * 1024 * 1024, options.maxZipEntries,
                           jsonBound ? "--max-json-mb" : "--max-unzipped-mb"};
    const fs::path check = folder / "spreadsheet-check";
    fs::create_directory(check);
    std::string error;
    const ZipFault fault = ExtractZip(sheet.string(), check.string(), limits, error);
    fs::remove_all(check);
    if (fault != ZipFault::None)
        throw Refusal{StatusOfZipRefusal(fault), shown + ": " + error};
}

// The input datasets of the upload: the file itself, or those of the zip;
// every spreadsheet among them checked.
std::vector<fs::path> UnpackUpload(const std::string& folder, const std::string& name, const ServerOptions& options)
{
    const fs::path upload = fs::path(folder) / "upload";
    const fs::path in = fs::path(folder) / "in";
    fs::create_directory(in);
    std::vector<fs::path> datasets;
    if (LowerExtension(name) == ".zip" || (LooksLikeZip(upload.string()) && !IsSpreadsheet(name))) {
        std::string error;
        const ZipLimits limits{options.maxUnzippedMb * 1024 * 1024, options.maxZipEntries};
        const ZipFault fault = ExtractZip(upload.string(), in.string(), limits, error);
        if (fault != ZipFault::None)
            throw Refusal{StatusOfZipRefusal(fault), error};
        fs::remove(upload);
        datasets = DatasetsIn(in);
        if (datasets.empty())
            throw Refusal{415, "the zip holds no file krestel converts: .shp (with .shx and .dbf), " +
                                   UploadExtensionsButShp()};
    } else {
        if (!TypeOfFile(name) || LowerExtension(name) == ".shp")
            throw Refusal{415, "unsupported file type of \"" + name + "\": " + UploadExtensionsButShp() +
                                   ", or a .zip (shapefiles with their .shx and .dbf)"};
        datasets = {in / name};
        fs::rename(upload, datasets[0]);
    }
    for (const fs::path& dataset : datasets)
        if (IsSpreadsheet(dataset))
            CheckSpreadsheet(dataset, folder, fs::relative(dataset, in).string(), options);
    return datasets;
}

std::string Stem(const fs::path& path)
{
    return path.stem().string();
}

// What the query asks of every dataset beside the pair and the format.
struct ConvertChoices {
    AxisOrder axisOrder = AxisOrder::Unstated;
    bool force = false;
};

ConvertChoices ChoicesOf(const Request& request)
{
    const bool northingFirst = FlagParam(request, "ne"), eastingFirst = FlagParam(request, "en");
    if (northingFirst && eastingFirst)
        throw Refusal{400, "ne=1 and en=1 contradict each other: X is the northing (ne=1) or the easting (en=1)"};
    return {northingFirst ? AxisOrder::NorthingFirst : eastingFirst ? AxisOrder::EastingFirst : AxisOrder::Unstated,
            FlagParam(request, "force")};
}

// `option` at `at` of `text` as a whole word: not the start of a longer one.
bool WholeOptionAt(const std::string& text, std::size_t at, const std::string& option)
{
    const std::size_t end = at + option.size();
    return end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-');
}

// The conversion's lines name the command line's options; over HTTP they
// are query parameters, and a layer cannot be picked.
std::string InQueryWords(std::string text)
{
    for (const auto& [option, parameter] : {std::pair<std::string, std::string>{"; --layer NAME picks layers", ""},
                                            {"--force", "force=1"}, {"--ne", "ne=1"}, {"--en", "en=1"}})
        for (std::size_t at = 0; (at = text.find(option, at)) != std::string::npos;)
            if (WholeOptionAt(text, at, option)) {
                text.replace(at, option.size(), parameter);
                at += parameter.size();
            } else {
                at += option.size();
            }
    return text;
}

// The lines of a run as a client reads them: without the command line's
// "krestel: " and the server's folders, and starting with the file they
// concern (`shown`) once.
std::string ClientWords(std::string text, const fs::path& in, const fs::path& out, const std::string& shown)
{
    for (const fs::path& folder : {in, out})
        for (std::size_t at; (at = text.find(folder.string() + "/")) != std::string::npos;)
            text.replace(at, folder.string().size() + 1, "");  // the client's names, not the server's folders
    std::istringstream lines(text);
    std::string words;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("krestel: ", 0) == 0)
            line.erase(0, 9);
        words += (words.empty() ? "" : "\n") + line;
    }
    words = InQueryWords(words);
    return words.rfind(shown + ": ", 0) == 0 ? words : shown + ": " + words;
}

// The fields of a run's refused vertex: its code, and the grid, layer,
// feature and vertex of the one the lines name when it is of that code.
json FieldsOfVertex(Fault fault, const FailedVertex& failed)
{
    json fields = {{"code", FaultName(fault)}};
    if (failed.fault != fault)
        return fields;
    if (failed.grid != GridId::None)
        fields["grid"] = GridFileName(failed.grid);
    fields["layer"] = failed.layer;
    fields["feature"] = failed.feature;
    if (failed.vertex >= 0)
        fields["vertex"] = failed.vertex;
    return fields;
}

// Converts each dataset into `out`, in the requested format or its own.
void ConvertDatasets(const std::vector<fs::path>& datasets, const fs::path& in, const fs::path& out,
                     const Request& request, const ConvertChoices& choices, ServerContext& context,
                     const Transformation& t)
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
        std::atomic<Fault> vertexFault{Fault::None};
        conversion.vertexFault = &vertexFault;
        Fault inputFault = Fault::None;
        conversion.inputFault = &inputFault;
        FailedVertex failedVertex;
        conversion.failedVertex = &failedVertex;
        conversion.axisOrder = choices.axisOrder;
        conversion.orderMayGoUnused = true;  // the order is for the tables among the datasets
        conversion.force = choices.force;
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
        const std::string text = ClientWords(Lines(messages.str()), in, out, fs::relative(input, in).string());
        // A table whose X and Y columns need the order: the request lacks
        // ne=1 or en=1 (400); a file in another system than FROM (force=1
        // lifts it), no coordinates or a damaged feature: the data (422).
        if (inputFault != Fault::None)
            throw Refusal{inputFault == Fault::AxisOrderUnstated ? 400 : 422, text, {{"code", FaultName(inputFault)}}};
        // A vertex the method refused: the data (422), or the server's grids
        // (503); otherwise the file itself.
        const Fault fault = vertexFault.load();
        if (fault == Fault::None)
            throw Refusal{400, text};
        throw Refusal{StatusOf(Outcome{fault, GridId::None, {}}), text, FieldsOfVertex(fault, failedVertex)};
    }
}

std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

}  // namespace

void PostConvert(const Request& request, Response& response, const httplib::ContentReader& reader,
                 ServerContext& context)
{
    const Transformation& t = PairOf(request);
    if (request.has_param("format"))
        TypeOfDriver(request.get_param_value("format"));
    const ConvertChoices choices = ChoicesOf(request);  // refused before the upload is read
    RequestFolder folder(context.tempRoot);
    if (folder.path().empty())
        throw Refusal{507, "the server cannot make a folder for the upload"};
    const std::string given = ReceiveUpload(request, response, reader, folder.path(), context.options);
    const std::string name = SafeName(given);
    const auto slot = TakeSlot(context, response);
    const std::vector<fs::path> datasets = UnpackUpload(folder.path(), name, context.options);
    const fs::path in = fs::path(folder.path()) / "in", out = fs::path(folder.path()) / "out";
    fs::create_directory(out);
    ConvertDatasets(datasets, in, out, request, choices, context, t);
    const std::vector<fs::path> outputs = FilesIn(out);
    const std::string target = Describe(t.target).name;
    const std::string base = Stem(DisplayName(given)) + "_" + target;
    if (outputs.size() == 1 && LowerExtension(outputs[0]) != ".shp") {
        const FileType& type = *TypeOfFile(outputs[0]);
        AnswerFile(response, outputs[0], type.mediaType, base + type.extension, folder.Release());
        return;
    }
    const fs::path archive = fs::path(folder.path()) / "answer.zip";
    std::string error;
    if (!ZipFolder(out.string(), archive.string(), error))
        throw Refusal{500, error};
    AnswerFile(response, archive, "application/zip", base + ".zip", folder.Release());
}

}  // namespace krestel::routes
