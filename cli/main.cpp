// krestel: the command line of the converter.
#include <atomic>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/GdalOnDemand.h"
#include "cli/HelpTexts.h"
#include "cli/Interrupts.h"
#include "cli/Progress.h"
#include "cli/ShapefileCommand.h"
#include "common/Date.h"
#include "common/Messages.h"
#include "conversion/Transformations.h"
#include "formats/FileFormats.h"
#include "geodesy/GridFile.h"
#include "points/Points.h"
#include "server/Server.h"
#include "shapefile/Shapefile1.h"

namespace {

// Stores the grid folder in the global WorkDir, where the grid files are looked up, so a command
// has to call this before it converts anything. Without --grid-dir the current directory is made
// explicit as a path.
void SetGridDir(const std::string& gridDir)
{
    krestel::WorkDir = gridDir.empty() ? std::filesystem::current_path().string() : gridDir;
}

// Needs FROM, TO, at least one input and an output, hence the minimum of four; further words are
// more inputs. The interrupt handling is set up before the files start, and StatusAfterInterrupt
// has the last word on the exit status.
int RunShapefile(const krestel::Arguments& args)
{
    if (args.positional.size() < 4 || !krestel::TakesOnly("shapefile", args))
        return krestel::TakesError("shapefile");
    // RunShapefileCommand expects a pair that is already checked, so a bad one has to end here as
    // a usage error.
    if (!krestel::TransformationOf(args.positional))
        return krestel::UsageError(krestel::InvalidPairLine);
    SetGridDir(args.gridDir);
    krestel::StopJobsOnInterrupt();
    krestel::ShapefileOptions options = args.shapefile;
    // The thread count is parsed into a field that convert and points read too, so it must be
    // copied into the shapefile options.
    options.threads = args.threads;
    return krestel::StatusAfterInterrupt(krestel::RunShapefileCommand(args.positional, options));
}

// Reports on standard output what would fail and derives the exit status from the number of rows.
// Progress, messages and the summary go to standard error, so the report can be redirected by
// itself.
int RunCheck(const krestel::Arguments& args)
{
    if (args.positional.size() != 3 || !krestel::TakesOnly("check", args))
        return krestel::TakesError("check");
    const krestel::Transformation* transformation = krestel::TransformationOf(args.positional);
    if (!transformation)
        return krestel::UsageError(krestel::InvalidPairLine);
    SetGridDir(args.gridDir);
    const krestel::MessageBinding toStandardError(std::cerr);
    krestel::PercentLines percent(std::cerr);
    krestel::JobProgress progress;
    // Without plain progress the callback stays empty. It holds percent by reference, so percent
    // is declared first and outlives it.
    if (args.plainProgress)
        progress = [&percent](int done, int total, std::int64_t) { percent.Report(done, total); };
    krestel::Fault setupFault = krestel::Fault::None;
    const int rows = krestel::CheckShapefile(*transformation, args.positional[2], std::cout, progress, &setupFault);
    std::cout.flush();
    if (rows > 0)
        std::cerr << "krestel: " << rows << (rows == 1 ? " vertex or record" : " vertices or records")
                  << " would fail\n";
    if (rows == 0)
        return krestel::ExitDone;
    // A setup fault outranks the count: 12 failing rows end with status 1, but with 3 when the
    // fault lies in the setup. A negative count prints no summary and still ends in one of these
    // two.
    return krestel::IsSetupFault(setupFault) ? krestel::ExitGrids : krestel::ExitFailed;
}

// Converts one dataset through the GDAL module. All usage checks come before Gdal() is called, so
// a wrong command line is refused without it.
int RunConvert(const krestel::Arguments& args)
{
    const krestel::ShapefileOptions& o = args.shapefile;
    if (args.positional.size() != 4 || !krestel::TakesOnly("convert", args))
        return krestel::TakesError("convert");
    if (args.northingFirst && args.eastingFirst)
        return krestel::UsageError("--ne and --en exclude each other: X is either the northing or the easting");
    const krestel::Transformation* transformation = krestel::TransformationOf(args.positional);
    if (!transformation)
        return krestel::UsageError(krestel::InvalidPairLine);
    SetGridDir(args.gridDir);
    const krestel::MessageBinding toStandardError(std::cerr);
    krestel::StopJobsOnInterrupt();
    krestel::PercentLines percent(std::cerr);
    krestel::FeatureProgress progress;
    if (args.plainProgress)
        progress = [&percent](std::int64_t done, std::int64_t total) { percent.Report(done, total); };
    // The conversion gets only a pointer to this fault, so it must live until convertVectorDataset
    // returns; it is read after that to settle the exit status.
    std::atomic<krestel::Fault> vertexFault{krestel::Fault::None};
    // The values are matched by position, so they must stay in the order VectorConversion takes
    // them; the two empty braces hold the places of values this command does not set.
    krestel::VectorConversion conversion{transformation, args.positional[2], args.positional[3], args.format,
                                         args.layers,    args.layerName,     args.threads,       progress,
                                         {},             {},                 o.force};
    conversion.vertexFault = &vertexFault;
    // Both flags together were refused above, so the order of these tests does not matter; with
    // neither flag the order is passed on as unstated.
    conversion.axisOrder = args.northingFirst ? krestel::AxisOrder::NorthingFirst
                           : args.eastingFirst ? krestel::AxisOrder::EastingFirst
                                               : krestel::AxisOrder::Unstated;
    const int status = krestel::Gdal().convertVectorDataset(conversion, std::cerr);
    // Only a plain failure is refined: status 1 with a setup fault becomes 3, while 0 or 2 passes
    // through whatever fault was recorded.
    return krestel::StatusAfterInterrupt(status == krestel::ExitFailed && krestel::IsSetupFault(vertexFault.load())
                                             ? krestel::ExitGrids
                                             : status);
}

// Works as a filter from standard input to standard output, so the pair is all it takes and no
// file names are accepted.
int RunPoints(const krestel::Arguments& args)
{
    if (args.positional.size() != 2 || !krestel::TakesOnly("points", args))
        return krestel::TakesError("points");
    const krestel::Transformation* transformation = krestel::TransformationOf(args.positional);
    if (!transformation)
        return krestel::UsageError(krestel::InvalidPairLine);
    SetGridDir(args.gridDir);
    krestel::PointsTally tally;
    krestel::PointsFormat format{args.exact, args.northingFirst, args.threads};
    format.names = args.names;
    // The namespace is needed: an unqualified RunPoints would mean the function being defined
    // here.
    const int status = krestel::RunPoints(*transformation, format, std::cin, std::cout, std::cerr, &tally);
    // A setup fault in the tally replaces whatever status the run returned.
    return tally.setupFault != krestel::Fault::None ? krestel::ExitGrids : status;
}

// The word "export" is itself positional 0, so the output folder is positional 1 and the count
// must be two.
int RunProjExport(const krestel::Arguments& args)
{
    const krestel::ShapefileOptions& o = args.shapefile;
    if (args.positional.size() != 2 || !krestel::TakesOnly("proj export", args))
        return krestel::TakesError("proj export");
    // An empty quoted argument still counts as a positional and passes the check above, so it is
    // refused separately.
    if (args.positional[1].empty())
        return krestel::UsageError("proj export needs an OUT_DIR");
    SetGridDir(args.gridDir);
    krestel::StopJobsOnInterrupt();
    // The progress line needs a terminal as well as the absence of --quiet, so redirected standard
    // error does not receive it.
    krestel::ProgressLine progress(std::cerr, !o.quiet && krestel::ProgressLine::StandardErrorIsTerminal());
    krestel::ProjExport request;
    request.folder = args.positional[1];
    request.spacing = args.spacing;
    request.force = o.force;
    request.quiet = o.quiet;
    request.progress = [&progress](long done, long total) { progress.Nodes(done, total); };
    const int status = krestel::Gdal().exportProjGrids(request, progress.messages());
    progress.Clear();
    return krestel::StatusAfterInterrupt(status);
}

// Here "pipeline" is positional 0 and the pair sits at 1 and 2, so the codes are handed to
// FindTransformation one by one. Only the pipeline goes to standard output, which lets a script
// capture it.
int RunProjPipeline(const krestel::Arguments& args)
{
    if (args.positional.size() != 3 || !krestel::TakesOnly("proj pipeline", args))
        return krestel::TakesError("proj pipeline");
    const krestel::Transformation* transformation = krestel::FindTransformation(args.positional[1], args.positional[2]);
    if (!transformation)
        return krestel::UsageError(krestel::InvalidPairLine);
    const std::string pipeline = krestel::Gdal().projPipeline(
        *transformation, args.projDir.empty() ? "." : args.projDir, args.crsOrder, std::cerr);
    // An empty string is how projPipeline signals failure; standard output then stays empty and
    // the status is 1.
    if (pipeline.empty())
        return 1;
    std::cout << pipeline << '\n';
    return 0;
}

int RunProj(const krestel::Arguments& args)
{
    // With no word after proj this becomes an empty string, which matches neither name and ends in
    // the usage error instead of reading past the list.
    const std::string what = args.positional.empty() ? "" : args.positional[0];
    if (what == "export")
        return RunProjExport(args);
    if (what == "pipeline")
        return RunProjPipeline(args);
    return krestel::UsageError("proj takes export or pipeline");
}

// Reads argv itself from index 2 and does not use the Arguments of the other commands. Help is
// recognised here only as the sole word after serve.
int RunServe(int argc, char** argv)
{
    if (argc == 3 && (std::string(argv[2]) == "--help" || std::string(argv[2]) == "-h")) {
        krestel::PrintServeHelp();
        return 0;
    }
    krestel::ServerOptions options;
    if (!krestel::ParseServerOptions(argc, argv, 2, options, std::cerr)) {
        std::cerr << "Usage:\n" << krestel::ServerUsage;
        return 2;
    }
    const krestel::MessageBinding toStandardError(std::cerr);
    // The module is passed as a function, so starting the server does not load GDAL by itself;
    // that happens when the function is called.
    return krestel::RunServer(options, [] () -> const krestel::GdalModule& { return krestel::Gdal(); }, std::cerr);
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to precede any input or output on the standard streams; afterwards C stdio and these
    // streams no longer share their buffering, so output mixed from both could come out of order.
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);  // reading a point must not flush the output
    krestel::EndEveryMessage(true);  // scripts reading standard error get one message a line
    if (argc < 2)
        return krestel::UsageError("a command is needed");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        krestel::PrintHelp();
        return 0;
    }
    if (command == "--version") {
        krestel::PrintVersion();
        return 0;
    }
    if (command == "--list-transformations") {
        std::cout << krestel::TransformationsJson();
        return 0;
    }
    if (command == "--list-formats") {
        std::cout << krestel::FileFormatsJson();
        return 0;
    }
    if (command == "--options") {  // for the bash completion: `--options`, `--options points`, `--options proj export`
        std::string name;
        for (int n = 2; n < argc; ++n)
            name += (n > 2 ? " " : "") + std::string(argv[n]);
        std::cout << krestel::OptionsForCompletion(name) << '\n';
        return 0;
    }
    if (command == "serve")
        return RunServe(argc, argv);
    krestel::Arguments args;
    int status = 0;
    // Unknown names are turned away before the options are parsed, so the message names the
    // command and not one of its options. A new command must be added both here and to the
    // dispatch below, whose last branch takes whatever remains as points.
    if (command != "shapefile" && command != "points" && command != "check" && command != "convert" &&
        command != "proj")
        return krestel::UsageError("unknown command " + command);
    // False means there is nothing to run, and status already holds the exit code to return.
    if (!krestel::ParseArguments(argc, argv, args, status))
        return status;
    // The handler for GridIoError must stay ahead of the general one, which could otherwise take a
    // grid error and end with 1 instead of 3. Both flush standard output first, so results already
    // written come before the error line.
    try {
        if (command == "check")
            return RunCheck(args);
        if (command == "convert")
            return RunConvert(args);
        if (command == "proj")
            return RunProj(args);
        return command == "shapefile" ? RunShapefile(args) : RunPoints(args);
    } catch (const krestel::GridIoError& error) {
        std::cout.flush();
        std::cerr << "krestel: " << error.what() << '\n';
        return krestel::ExitGrids;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "krestel: " << error.what() << '\n';
        return krestel::ExitFailed;
    }
}
