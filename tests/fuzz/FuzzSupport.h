// What the fuzz targets share: a stream that drops everything, the demo grids
// in a folder of their own, the program's globals put back after each input,
// and the check that turns a broken promise into a crash libFuzzer records.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace krestel::fuzz {

class NullBuffer : public std::streambuf {
protected:
    int overflow(int ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Discards whatever is written to it.
class NullStream : public std::ostream {
public:
    NullStream() : std::ostream(&buffer_) {}

private:
    NullBuffer buffer_;
};

// A temporary folder holding a copy of data/grids, made at the first call and
// removed at exit.
const std::string& DemoGridFolder();

// Saves WorkDir, OutputShpPath, TMZone, LastStatus and FatalError and puts
// them back, so one input cannot change what the next one sees.
class SavedGlobals {
public:
    SavedGlobals();
    ~SavedGlobals();
    SavedGlobals(const SavedGlobals&) = delete;
    SavedGlobals& operator=(const SavedGlobals&) = delete;

private:
    std::string workDir_, outputShpPath_;
    std::int32_t tmZone_, lastStatus_, fatalError_;
};

// Prints `what` and aborts when `holds` is false.
void Require(bool holds, const char* what);

// The source and target codes of transformation case 1..12.
const char* SourceCodeOf(int transformationCase);
const char* TargetCodeOf(int transformationCase);

}  // namespace krestel::fuzz
