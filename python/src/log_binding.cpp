// pavex.set_log_destination and pavex.set_log_callback: where the camera library's log goes.
#include "log_binding.h"

#include <memory>
#include <string>
#include <utility>

#include "pavex/log.hpp"

namespace py = pybind11;

namespace {

pavex::LogLevel levelNamed(const std::string& name) {
  for (int level = 0; level <= static_cast<int>(pavex::LogLevel::kFatal); ++level) {
    if (name == pavex::toString(static_cast<pavex::LogLevel>(level))) {
      return static_cast<pavex::LogLevel>(level);
    }
  }
  throw pavex::Error(pavex::kOutOfRange, "unknown log level \"" + name +
                                             "\" (trace, debug, info, warning, error, fatal)");
}

// The Python callable, released with the GIL held wherever the last owner lets go of it (the
// library's delivery thread or a thread that replaced the callback without the GIL).
struct PythonCallback {
  explicit PythonCallback(py::function callable) : function(std::move(callable)) {}
  PythonCallback(const PythonCallback&) = delete;
  PythonCallback& operator=(const PythonCallback&) = delete;
  ~PythonCallback() {
    py::gil_scoped_acquire gil;
    function = py::function();
  }
  py::function function;
};

void setLogCallback(const py::object& callback, const std::string& minimum) {
  const pavex::LogLevel level = levelNamed(minimum);
  pavex::LogCallback hear;
  if (!callback.is_none()) {
    if (!PyCallable_Check(callback.ptr())) {
      throw py::type_error("set_log_callback needs a callable or None");
    }
    auto held = std::make_shared<PythonCallback>(py::reinterpret_borrow<py::function>(callback));
    hear = [held](pavex::LogLevel lineLevel, const std::string& text) {
      py::gil_scoped_acquire gil;
      try {
        held->function(pavex::toString(lineLevel), text);
      } catch (py::error_already_set& error) {
        // Nothing may escape into the library's thread: Python reports it as it reports an
        // exception in any callback it cannot raise to (sys.unraisablehook).
        error.discard_as_unraisable("pavex log callback");
      } catch (const std::exception&) {
        // A text that is not UTF-8 cannot become a str; the line is dropped.
      }
    };
  }
  // Replacing the callback waits for the lines already written to reach the old one, which
  // takes the GIL on the library's thread.
  py::gil_scoped_release release;
  pavex::setLogCallback(std::move(hear), level);
}

}  // namespace

void bindLog(py::module_& m) {
  m.def(
      "set_log_destination",
      [](const std::string& path) {
        py::gil_scoped_release release;
        pavex::setLogDestination(path);
      },
      py::arg("path"),
      "Where the camera library writes its log from now on: an existing folder (or a path\n"
      "ending in '/') gets pavex_log.log inside it, any other path is the log file itself\n"
      "(appended to), \"\" the default pavex_log.log in the working directory. The file rolls\n"
      "over at 100 MiB into the folder pavexLog beside it. Raises pavex.Error (code -7) when\n"
      "the path cannot be written. The library never writes to standard output or error.");
  m.def("set_log_callback", &setLogCallback, py::arg("callback"), py::arg("minimum") = "trace",
        "Calls callback(level, text) for every later line of the camera library's log at\n"
        "`minimum` or above (levels: trace, debug, info, warning, error, fatal), from a thread\n"
        "of the library, in the order written; None stops it. When this returns, the previous\n"
        "callback has heard every line written before and is not called again. An exception\n"
        "the callback raises goes to sys.unraisablehook. The callback must not call\n"
        "set_log_callback or set_log_destination.");
  // The library's thread must not call into an interpreter that is shutting down.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release release;
    pavex::setLogCallback({});
  }));
}
