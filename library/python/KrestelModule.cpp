// krestel._krestel: the C library for Python. The package's __init__.py
// makes the arrays (new float64 arrays, the outputs) and the errors; this
// module converts them in place through krestel_transform_codes with the GIL
// released, so other Python threads run meanwhile.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>

#include "krestel.h"

namespace py = pybind11;

namespace {

// An open grid folder, until close() or until Python drops the last
// reference. close() waits for the calls under way on other threads; a
// call after it finds no context and says so.
class Context {
public:
    explicit Context(krestel_context* context) : context_(context) {}
    ~Context() { Close(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void Close()
    {
        closing_ = true;  // no call starts now: readers coming on could starve the close
        const std::unique_lock<std::shared_mutex> lock(mutex_);
        krestel_close(context_);
        context_ = nullptr;
    }

    // The context, null once closing; held open while `lock` is.
    krestel_context* Use(std::shared_lock<std::shared_mutex>& lock)
    {
        if (closing_)
            return nullptr;
        lock = std::shared_lock<std::shared_mutex>(mutex_);
        return context_;
    }

private:
    std::atomic<bool> closing_{false};
    std::shared_mutex mutex_;
    krestel_context* context_;
};

// A Context, or the message (bytes: it holds the path as given) saying why
// the folder cannot be used. The folder's path is bytes, as the system
// takes it: a path that is no UTF-8 opens too.
py::object Open(const std::optional<std::string>& gridDir, int threads)
{
    char error[1024];
    krestel_context* context = krestel_open_threads(gridDir ? gridDir->c_str() : nullptr, threads, error, sizeof error);
    if (!context)
        return py::bytes(error);
    return py::cast(new Context(context), py::return_value_policy::take_ownership);
}

using Array = py::array_t<double, py::array::c_style>;
using Codes = py::array_t<unsigned char, py::array::c_style>;

// Arrays the package made: C order, writeable, of one size.
template <class Values>
auto* Writable(Values& array, py::ssize_t size, const char* name)
{
    if (!array.writeable() || array.size() != size)
        throw py::value_error(std::string(name) + " is not a writeable array of its type of the size of x");
    return array.mutable_data();
}

// Converts in place and writes each point's code; gives the number refused
// (-1: the call failed), the messages of the first refused point or of the
// failure (bytes: they may hold a path that is no UTF-8), and its code name.
std::tuple<long, py::bytes, std::string> Transform(Context& context, const std::string& from, const std::string& to,
                                                   Array x, Array y, std::optional<Array> z, Codes codes)
{
    const py::ssize_t size = x.size();
    double* xs = Writable(x, size, "x");
    double* ys = Writable(y, size, "y");
    double* zs = z ? Writable(*z, size, "z") : nullptr;
    unsigned char* cs = Writable(codes, size, "codes");
    long refused = -1;
    std::string message = "the Transformer is closed", code = "usage";
    {
        const py::gil_scoped_release released;
        std::shared_lock<std::shared_mutex> lock;
        if (krestel_context* open = context.Use(lock)) {
            refused = krestel_transform_codes(open, from.c_str(), to.c_str(), static_cast<size_t>(size), xs, ys, zs,
                                              cs);
            message = krestel_message(open);
            code = krestel_code_name(krestel_last_code(open));
        }
    }
    return {refused, py::bytes(message), code};
}

}  // namespace

PYBIND11_MODULE(_krestel, module)
{
    module.doc() = "The Krestel C library (libkrestel.so.1); use the package krestel.";
    py::class_<Context>(module, "Context")
        .def("close", &Context::Close, py::call_guard<py::gil_scoped_release>(),
             "Closes the grid folder once the calls under way returned; again: nothing.");
    module.def("open", &Open, py::arg("grid_dir"), py::arg("threads"),
               "A Context for the grid folder (a path as bytes), or bytes saying why it cannot be used.");
    // noconvert: an array of another type would be converted into a
    // temporary copy, and the results would never reach the caller's array.
    module.def("transform", &Transform, py::arg("context"), py::arg("source"), py::arg("target"),
               py::arg("x").noconvert(), py::arg("y").noconvert(), py::arg("z").noconvert().none(true),
               py::arg("codes").noconvert(),
               "Converts float64 arrays in place and writes each point's code into the uint8 array codes: "
               "(number refused or -1, message as bytes, code name).");
    module.def("code_name", &krestel_code_name, "The name of a code, as krestel_code_name gives it.");
    module.def("version", &krestel_version);
    module.def("transformations_json", &krestel_transformations);
}
