// krestel._krestel: the C library for Python. The package's __init__.py
// makes the arrays (new float64 arrays, the outputs) and the errors; this
// module converts them in place through krestel_transform with the GIL
// released, so other Python threads run meanwhile.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "krestel.h"

namespace py = pybind11;

namespace {

// An open grid folder; closed when Python drops the last reference.
class Context {
public:
    explicit Context(krestel_context* context) : context_(context, krestel_close) {}
    krestel_context* get() const { return context_.get(); }

private:
    std::unique_ptr<krestel_context, void (*)(krestel_context*)> context_;
};

// A Context, or the message saying why the folder cannot be used.
py::object Open(const std::optional<std::string>& gridDir, int threads)
{
    char error[1024];
    krestel_context* context = krestel_open_threads(gridDir ? gridDir->c_str() : nullptr, threads, error, sizeof error);
    if (!context)
        return py::str(error);
    return py::cast(Context(context));
}

using Array = py::array_t<double, py::array::c_style>;

// Arrays the package made: float64, C order, writeable, of one size.
double* Writable(Array& array, py::ssize_t size, const char* name)
{
    if (!array.writeable() || array.size() != size)
        throw py::value_error(std::string(name) + " is not a writeable float64 array of the size of x");
    return array.mutable_data();
}

// Converts in place; gives the number refused (-1: the call failed), the
// messages of the first refused point or of the failure, and its code name.
std::tuple<long, std::string, std::string> Transform(const Context& context, const std::string& from,
                                                     const std::string& to, Array x, Array y, std::optional<Array> z)
{
    const py::ssize_t size = x.size();
    double* xs = Writable(x, size, "x");
    double* ys = Writable(y, size, "y");
    double* zs = z ? Writable(*z, size, "z") : nullptr;
    long refused;
    std::string message, code;
    {
        const py::gil_scoped_release released;
        refused = krestel_transform(context.get(), from.c_str(), to.c_str(), static_cast<size_t>(size), xs, ys, zs,
                                    nullptr);
        message = krestel_message(context.get());
        code = krestel_code_name(krestel_last_code(context.get()));
    }
    return {refused, message, code};
}

}  // namespace

PYBIND11_MODULE(_krestel, module)
{
    module.doc() = "The Krestel C library (libkrestel.so.1); use the package krestel.";
    py::class_<Context>(module, "Context");
    module.def("open", &Open, py::arg("grid_dir"), py::arg("threads"),
               "A Context for the grid folder, or a str saying why it cannot be used.");
    // noconvert: an array of another type would be converted into a
    // temporary copy, and the results would never reach the caller's array.
    module.def("transform", &Transform, py::arg("context"), py::arg("source"), py::arg("target"),
               py::arg("x").noconvert(), py::arg("y").noconvert(), py::arg("z").noconvert().none(true),
               "Converts float64 arrays in place: (number refused or -1, message, code name).");
    module.def("version", &krestel_version);
    module.def("transformations_json", &krestel_transformations);
}
