// The network operations of the C++ layer (pavex/network.hpp) in Python: discovery, a
// camera's whole address, address changes by MAC. Every operation runs without the GIL.
#include "network_binding.h"

#include <pybind11/stl.h>

#include "pavex/network.hpp"

namespace py = pybind11;

namespace pavex::python {

// Registers a read-only record for a camera found on the network and the functions that find
// cameras or change their address, each a thin forward to the C++ layer. Arguments become C++
// values before the call guard drops the GIL, and results become Python objects after it is taken
// back, so the guarded code must not touch Python objects. Failures travel as C++ exceptions to
// the translator the module has registered. The record comes first, so that the function
// signatures in the help text can show its Python name.
void bindNetwork(py::module_& m) {
  using release_gil = py::call_guard<py::gil_scoped_release>;

  // The fields are plain values stored in the record, so reading them sends nothing to the camera,
  // and a later address change does not show in a record already held.
  py::class_<DiscoveredCamera>(m, "DiscoveredCamera",
                               "A camera that answered discovery, with its whole address.")
      .def_readonly("mac", &DiscoveredCamera::mac, "Its MAC address.")
      .def_readonly("ip", &DiscoveredCamera::ip, "Its IPv4 address.")
      .def_readonly("netmask", &DiscoveredCamera::netmask,
                    "Its netmask (empty when it did not say).")
      .def_readonly("gateway", &DiscoveredCamera::gateway,
                    "Its gateway; '0.0.0.0' for none (empty when it did not say).")
      .def_readonly("type", &DiscoveredCamera::type, "Its type as it reports it.")
      .def_readonly("local_ip", &DiscoveredCamera::localIp,
                    "The local address of the interface that saw it (empty: none).")
      .def_readonly("interface", &DiscoveredCamera::interfaceName,
                    "The name of the local interface that saw it.")
      .def_readonly("outside_subnet", &DiscoveredCamera::outsideSubnet,
                    "True when it lies outside that interface's subnet (unreachable by IP).")
      .def("__repr__", [](const DiscoveredCamera& c) {
        // Leaves out local_ip and outside_subnet, so two records that differ only in those print
        // alike.
        return "DiscoveredCamera(mac='" + c.mac + "', ip='" + c.ip + "', netmask='" + c.netmask +
               "', gateway='" + c.gateway + "', type='" + c.type + "', interface='" +
               c.interfaceName + "')";
      });

  m.def("discover", &discover, release_gil(),
        "The cameras that answer discovery on the local networks, as DiscoveredCamera.\n"
        "Raises pavex.Error (code -8) when the network cannot be searched: no interface up,\n"
        "or the client port cannot be opened.");
  m.def("get_network", &readAddress, py::arg("mac"), release_gil(),
        "The camera with this MAC with its whole address (ip, netmask, gateway, type,\n"
        "interface); raises pavex.Error (code -1) when it does not answer.");
  m.def(
      "set_ip",
      [](const std::string& mac, const std::string& ip, const std::string& netmask,
         const std::string& gateway) {
        // The braces fill the address in the order ip, netmask, gateway; an omitted netmask or
        // gateway arrives as an empty string. Only the ip of the returned record is passed on. The
        // lambda handles C++ strings alone, which is why it can run under the guard.
        return setAddress(mac, {ip, netmask, gateway}).ip;
      },
      py::arg("mac"), py::arg("ip"), py::arg("netmask") = "", py::arg("gateway") = "",
      release_gil(),
      "Gives the camera with this MAC a static address, with the netmask and gateway when\n"
      "given (a gateway of its own that would fall outside the new subnet is cleared), after\n"
      "checks that it stays reachable; returns the confirmed address.");
  m.def("set_dhcp", &setDhcp, py::arg("mac"), release_gil(),
        "Switches the camera with this MAC to an automatic (DHCP) address.");
}

}  // namespace pavex::python
