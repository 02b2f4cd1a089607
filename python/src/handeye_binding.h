// The hand-eye part of pavex._pavex: the submodule pavex.handeye.
#pragma once

#include <pybind11/pybind11.h>

namespace pavex::python {

// Adds the submodule `handeye` to the module; its errors are raised as the module's Error
// (code -7), so the module's Error must exist first.
void bindHandeye(pybind11::module_& m);

}  // namespace pavex::python
