// The log settings of the camera library in the module pavex._pavex.
#pragma once

#include <pybind11/pybind11.h>

void bindLog(pybind11::module_& m);
