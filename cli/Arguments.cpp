// The command line of `krestel` read into its parts, and the usage errors.
#include "cli/Arguments.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace krestel {

// Returns the status instead of exiting, so a caller can print the error and pass on the status in
// one statement.
int UsageError(const std::string& what)
{
    std::cerr << "krestel: " << what << '\n' << UsageText();
    return ExitUsage;
}

// The transformation of FROM and TO, parsed here once for the inner floors.
const Transformation* TransformationOf(const std::vector<std::string>& positional)
{
    // Indexes without a check: the caller has to make sure that there are at least two positional
    // arguments.
    return FindTransformation(positional[0], positional[1]);
}

namespace {

// A positive number of degrees; false for anything else.
bool ParseDegrees(const std::string& text, double& degrees)
{
    // Receives how many characters the number took up, so trailing text can be told apart from a
    // clean number.
    std::size_t used = 0;
    try {
        degrees = std::stod(text, &used);
    } catch (const std::exception&) {
        // std::stod throws both for text that is no number and for a value out of range.
        return false;
    }
    // Both bounds are exclusive: "0.25" passes, "0" and "1" do not. "0.5x" fails because only 3 of
    // its 4 characters were used.
    return used == text.size() && degrees > 0 && degrees < 1;
}

// A positive count; false for anything else.
bool ParseCount(const std::string& text, int& count)
{
    std::size_t used = 0;
    try {
        count = std::stoi(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    // "4.5" is refused, since std::stoi stops after the first character. Zero is refused too; for
    // --threads it is the default that stands for every core.
    return used == text.size() && count > 0;
}

}  // namespace

// False, after the usage message, when an option is unknown or lacks its value.
// Which options a command takes is checked against the table (TakesOnly).
bool ParseArguments(int argc, char** argv, Arguments& args, int& status)
{
    // Starts after the program name and the command.
    for (int n = 2; n < argc; ++n) {
        const std::string arg = argv[n];
        // A lone "-" counts as a positional argument. Options are recorded here as typed, without
        // their values, for TakesOnly to compare with the table.
        if (arg.size() > 1 && arg[0] == '-' && arg != "-")
            args.given.push_back(arg);
        if (arg == "--grid-dir") {
            if (n + 1 == argc) {
                status = UsageError("--grid-dir needs a folder");
                return false;
            }
            // Moving n past the value keeps it from being read as an argument of its own; a value
            // beginning with '-' is accepted as well.
            args.gridDir = argv[++n];
        } else if (arg == "--spacing") {
            if (n + 1 == argc || !ParseDegrees(argv[n + 1], args.spacing)) {
                status = UsageError("--spacing needs a spacing in degrees, between 0 and 1");
                return false;
            }
            ++n;
        } else if (arg == "--proj-dir") {
            if (n + 1 == argc) {
                status = UsageError("--proj-dir needs a folder");
                return false;
            }
            args.projDir = argv[++n];
        } else if (arg == "--crs-order") {
            args.crsOrder = true;
        } else if (arg == "--progress=plain") {
            args.plainProgress = true;
        } else if (arg == "--exact") {
            args.exact = true;
        } else if (arg == "--ne") {
            args.northingFirst = true;
        } else if (arg == "--en") {
            args.eastingFirst = true;
        } else if (arg == "--names") {
            args.names = true;
        } else if (arg == "--force" || arg == "--quiet" || arg == "--recursive") {
            (arg == "--force" ? args.shapefile.force : arg == "--quiet" ? args.shapefile.quiet : args.shapefile.recursive) =
                true;
        } else if (arg == "-f" || arg == "--layer" || arg == "--layer-name") {
            if (n + 1 == argc) {
                status = UsageError(arg + (arg == "-f" ? " needs a format name" : " needs a layer name"));
                return false;
            }
            // Repeating -f or --layer-name keeps the last value, while each --layer adds to the
            // list.
            if (arg == "-f")
                args.format = argv[++n];
            else if (arg == "--layer")
                args.layers.push_back(argv[++n]);
            else
                args.layerName = argv[++n];
        } else if (arg == "--threads") {
            if (n + 1 == argc || !ParseCount(argv[n + 1], args.threads)) {
                status = UsageError("--threads needs a number of threads");
                return false;
            }
            ++n;
        } else if (arg == "-j") {
            if (n + 1 == argc || !ParseCount(argv[n + 1], args.shapefile.jobs)) {
                status = UsageError("-j needs a number of files at once");
                return false;
            }
            ++n;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            // Has to stay after the known options, and before the last branch, which would take a
            // misspelt option for a positional argument.
            status = UsageError("unknown option " + arg);
            return false;
        } else {
            args.positional.push_back(arg);
        }
    }
    return true;
}

// True when every option given is one `command` takes.
bool TakesOnly(const char* command, const Arguments& args)
{
    // `command` must be the name of a row, since the result is dereferenced unchecked. Options are
    // compared as whole strings, so "--progress=plain" matches only in that form.
    const CommandRow& row = *FindCommand(command);
    for (const std::string& option : args.given)
        if (std::find(row.options.begin(), row.options.end(), option) == row.options.end())
            return false;
    return true;
}

// For "proj pipeline" the message reads "proj pipeline takes FROM TO and --proj-dir, --crs-order".
int TakesError(const char* command)
{
    return UsageError(TakesLine(*FindCommand(command)));
}

}  // namespace krestel
