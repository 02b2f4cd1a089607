// The network part of pavex._pavex.
#pragma once

#include <pybind11/pybind11.h>

namespace pavex::python {

// Adds DiscoveredCamera, discover, get_network, set_ip and set_dhcp to the module.
void bindNetwork(pybind11::module_& m);

}  // namespace pavex::python
